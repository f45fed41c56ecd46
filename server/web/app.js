// The technician's page: registers, latest tasks, a task's details, guarded
// actions and a simulator's tape, all through the /api/v1 API with the
// bearer token the user typed (kept in this tab's sessionStorage only).
// Everything that comes from the server is put into the page as text.
"use strict";

(function () {
  const TOKEN_KEY = "xelo-server-token";
  const REGISTERS_EVERY_MS = 2000;
  const TASKS_EVERY_MS = 1500;
  const TAPE_EVERY_MS = 2000;
  const HEALTH_EVERY_MS = 10000;
  const TASKS_SHOWN = 30;
  const OPERATOR = "Администратор";

  const $ = (id) => document.getElementById(id);

  // ---- language ----------------------------------------------------------------
  // Russian for the shop's technician; English when the browser prefers it.

  const LANGS = (navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || ""])
    .map((l) => String(l).toLowerCase());
  const FIRST = LANGS.find((l) => l.startsWith("ru") || l.startsWith("en")) || "ru";
  const LANG = FIRST.startsWith("en") ? "en" : "ru";

  const TEXTS = {
    connecting: ["подключение…", "connecting…"],
    live: ["на связи", "live"],
    lost: ["сервис недоступен", "server not reachable"],
    tokenNeeded: ["нужен токен", "token needed"],
    tokenRefused: ["Токен не принят.", "The token was not accepted."],
    tokenLabel: ["Токен доступа", "Access token"],
    open: ["Открыть", "Open"],
    forget: ["Забыть токен", "Forget token"],
    registers: ["Кассы", "Registers"],
    latest: ["Последние задания", "Latest tasks"],
    thCreated: ["Создано", "Created"],
    thRegister: ["Касса", "Register"],
    thKind: ["Вид", "Kind"],
    thState: ["Состояние", "State"],
    thResult: ["Результат", "Result"],
    thDocNo: ["№ док.", "Doc. no."],
    taskTitle: ["Задание", "Task"],
    document: ["Документ", "Document"],
    answer: ["Ответ", "Answer"],
    close: ["Закрыть", "Close"],
    confirm: ["Подтвердить", "Confirm"],
    cancel: ["Отмена", "Cancel"],
    ok: ["OK", "OK"],
    tape: ["Лента", "Tape"],
    tapeOf: ["Лента {0}", "Tape of {0}"],
    model: ["Модель", "Model"],
    serial: ["Заводской №", "Serial no."],
    shift: ["Смена", "Shift"],
    ofd: ["Очередь ОФД", "OFD queue"],
    paper: ["Бумага", "Paper"],
    queue: ["В очереди", "Tasks waiting"],
    docno: ["Последний документ", "Last document"],
    online: ["на связи", "online"],
    offline: ["нет связи", "offline"],
    notAnswering: ["не отвечает {0}", "not answering for {0}"],
    unreachable: ["сервис недоступен", "service unreachable"],
    shiftClosed: ["закрыта", "closed"],
    shiftOpen: ["открыта № {0}", "open no. {0}"],
    atLeast: [", не меньше ", ", at least "],
    ofdEmpty: ["пусто", "empty"],
    ofdUnsent: ["{0} не отправлено, старейшему {1}", "{0} unsent, oldest {1}"],
    paperOk: ["есть", "ok"],
    paperLow: ["заканчивается", "low"],
    paperOut: ["нет: заправьте бумагу", "out: load paper"],
    paperDoor: ["открыта крышка", "cover open"],
    paperError: ["ошибка принтера", "printer error"],
    oneRunning: [" (одно выполняется)", " (one running)"],
    lastError: ["Ошибка {0}: {1} ({2}): {3}", "Error at {0}: {1} ({2}): {3}"],
    xReport: ["X-отчёт", "X report"],
    zReport: ["Z-отчёт", "Z report"],
    cashIn: ["Внесение", "Cash in"],
    cashOut: ["Выплата", "Cash out"],
    drawer: ["Открыть ящик", "Open drawer"],
    confirmX: ["Напечатать X-отчёт на кассе {0}?", "Print an X report on {0}?"],
    confirmXClosed: [
      "Смена на кассе {0} закрыта. X-отчёт сначала откроет смену, и с этой минуты пойдут её 24 часа. Напечатать X-отчёт?",
      "The shift on {0} is closed. The X report opens a shift first, and its 24 hours start now. Print the X report?",
    ],
    confirmXUnknown: [
      "Напечатать X-отчёт на кассе {0}? Если смена закрыта, он откроет её, и пойдут её 24 часа.",
      "Print an X report on {0}? If the shift is closed, it opens one, and its 24 hours start.",
    ],
    confirmZ: [
      "Снять Z-отчёт на кассе {0}? Смена будет закрыта.",
      "Print the Z report on {0}? It closes the shift.",
    ],
    confirmZClosed: [
      "Смена на кассе {0} уже закрыта. Всё равно снять Z-отчёт?",
      "The shift on {0} is already closed. Print a Z report anyway?",
    ],
    askCashIn: ["Внести в кассу {0}, сумма в рублях:", "Pay into the drawer of {0}, amount in roubles:"],
    askCashOut: ["Выплатить из кассы {0}, сумма в рублях:", "Take out of the drawer of {0}, amount in roubles:"],
    badAmount: ["Введите сумму больше нуля, не больше двух знаков после запятой.",
      "Enter an amount above zero with at most two decimals."],
    confirmDrawer: ["Открыть денежный ящик кассы {0}?", "Open the cash drawer of {0}?"],
    notAccepted: ["Задание не принято ({0}).", "The task was not accepted ({0})."],
    serviceDown: ["Сервис недоступен.", "The server is not reachable."],
    tapeUnreadable: ["Ленту не прочитать.", "The tape cannot be read."],
    tapeEmpty: ["(пока ничего не напечатано)", "(nothing printed yet)"],
    drawerTask: ["(задание ящика: документа нет)", "(drawer task: no document)"],
    unresolved: [" (не выяснено)", " (unresolved)"],
    needsPersonTitle: ["Нужно ваше решение", "Your decision is needed"],
    needsPersonText: [
      "Сервис не может сам выяснить, напечатан ли этот документ. Проверьте на кассе {0} её ленту и журнал " +
        "(последние документы в ФН, деньги в ящике), затем укажите, напечатан ли документ. " +
        "Пока вы не ответите, следующие задания этой кассы ждут.",
      "The service cannot tell by itself whether this document was printed. On register {0}, check its tape and " +
        "journal (the last documents in the FN, the cash in the drawer), then say whether the document was printed. " +
        "The register's next tasks wait until you do."],
    settlePrinted: ["Напечатан", "Printed"],
    settleNotPrinted: ["Не напечатан", "Not printed"],
    confirmPrinted: [
      "Документ задания {0} есть на ленте и в журнале кассы {1}? Задание будет отмечено выполненным; " +
        "не отправляйте его снова.",
      "Is the document of task {0} on the tape and in the journal of register {1}? The task will be marked done; " +
        "do not send it again."],
    confirmNotPrinted: [
      "Документа задания {0} нет ни на ленте, ни в журнале кассы {1}? Задание будет отмечено ошибкой; " +
        "его можно отправить снова под новым номером.",
      "Is the document of task {0} neither on the tape nor in the journal of register {1}? The task will be marked " +
        "failed; it may be sent again under a new id."],
    settleRefused: ["Не удалось отметить задание: {0}", "The task could not be settled: {0}"],
    cardNeedsPerson: ["Задание ждёт вашего решения: напечатан ли документ? Открыть",
      "A task waits for your decision: was its document printed? Open"],
    needsPersonMark: [" — нужно решение", " — needs you"],
    fRegister: ["Касса", "Register"],
    fKind: ["Вид", "Kind"],
    fState: ["Состояние", "State"],
    fResult: ["Результат", "Result"],
    fMessage: ["Сообщение", "Message"],
    fHint: ["Что сделать", "What to do"],
    fMarking: ["Код маркировки", "Marking code"],
    fWarnings: ["Предупреждения (ответ: Отмена)", "Warnings (answered Cancel)"],
    fDocNo: ["№ документа", "Document no."],
    fCreated: ["Создано", "Created"],
    fExpires: ["Срок", "Deadline"],
    fStarted: ["Начато", "Started"],
    fFinished: ["Завершено", "Finished"],
    markingVerdict: ["{0} (признак {1})", "{0} (sign {1})"],
    stQueued: ["в очереди", "queued"],
    stRunning: ["выполняется", "running"],
    stDone: ["выполнено", "done"],
    stFailed: ["ошибка", "failed"],
    stCancelled: ["отменено", "cancelled"],
    stExpired: ["просрочено", "expired"],
    hintNoAnswer: ["Касса не отвечает: проверьте, включена ли она и подключён ли кабель.",
      "The register does not answer: check its power and cable."],
    hintGarbled: ["Ответы искажены: проверьте кабель и скорость порта.",
      "The answers are garbled: check the cable and the port's speed."],
    hintPortRefused: ["Порт не открывается: проверьте права на порт (группа dialout) и путь к нему.",
      "The port cannot be opened: check the permissions on it (group dialout) and its path."],
    hintPortBusy: ["Порт занят другой программой.", "Another program holds the port."],
    hintBaud: ["Порт не поддерживает эту скорость.", "The port does not take this speed."],
    hintPaper: ["Нет бумаги: заправьте ленту.", "Paper out: load a roll."],
    hintShift24: ["Смена длится больше 24 часов: снимите Z-отчёт.", "The shift is over 24 hours old: print the Z report."],
    hintNotReady: ["Принтер не готов: проверьте крышку и бумагу.", "The printer is not ready: check its cover and paper."],
    d: ["{0} д {1} ч", "{0} d {1} h"],
    h: ["{0} ч {1} мин", "{0} h {1} min"],
    m: ["{0} мин", "{0} min"],
    s: ["{0} с", "{0} s"],
  };

  function say(key, ...args) {
    const pair = TEXTS[key];
    const text = pair ? pair[LANG === "en" ? 1 : 0] : key;
    return text.replace(/\{(\d)\}/g, (m, i) => (args[i] === undefined ? "" : String(args[i])));
  }

  // The page's fixed texts carry their key in data-i18n.
  document.documentElement.lang = LANG;
  for (const e of document.querySelectorAll("[data-i18n]")) e.textContent = say(e.dataset.i18n);

  // A short explanation for the technician beside a driver error's raw text.
  const HINTS = {
    1: "hintPortBusy", 6: "hintPortRefused", 7: "hintBaud", 101: "hintNoAnswer", 102: "hintNoAnswer",
    103: "hintNoAnswer", 104: "hintNoAnswer", 105: "hintGarbled", 201: "hintShift24", 202: "hintNotReady",
    203: "hintPaper",
  };
  function errorHint(err) {
    if (!err) return "";
    if (HINTS[err.code]) return say(HINTS[err.code]);
    if (/Конец бумаги/.test(err.message || "")) return say("hintPaper");
    return "";
  }
  const STATE_KEYS = {
    queued: "stQueued", running: "stRunning", done: "stDone", failed: "stFailed", cancelled: "stCancelled",
    expired: "stExpired",
  };
  const stateText = (s) => (STATE_KEYS[s] ? say(STATE_KEYS[s]) : s);
  const state = {
    token: sessionStorage.getItem(TOKEN_KEY) || "",
    cards: new Map(),       // register id -> its card's elements
    registers: new Map(),   // register id -> the last summary
    submitted: new Map(),   // register id -> id of a task this page sent, until it ends
    tasksTag: "",
    tasks: [],
    selected: "",
    tape: "",
    timers: [],
    reachable: true,        // the last poll of the registers reached the service
    stream: null,           // the event stream's reader while it is open
    lastEventId: "",        // the last event seen: the stream resumes after it
  };

  // ---- API ------------------------------------------------------------------

  class Unauthorized extends Error {}

  async function api(path, options) {
    const opts = options || {};
    const headers = Object.assign({ Accept: "application/json" }, opts.headers || {});
    if (state.token) headers.Authorization = "Bearer " + state.token;
    if (opts.body !== undefined) headers["Content-Type"] = "application/json";
    const res = await fetch(path, {
      method: opts.method || "GET",
      headers: headers,
      body: opts.body === undefined ? undefined : JSON.stringify(opts.body),
      cache: "no-store",
      credentials: "omit",
    });
    if (res.status === 401) throw new Unauthorized("unauthorized");
    if (res.status === 304) return { status: 304, json: null, res: res };
    let json = null;
    try {
      json = await res.json();
    } catch (e) {
      json = null;
    }
    return { status: res.status, json: json, res: res };
  }

  // A version 4 UUID; crypto.randomUUID needs a secure context, this does not.
  function newTaskId() {
    const b = new Uint8Array(16);
    crypto.getRandomValues(b);
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const h = Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
    return h.slice(0, 8) + "-" + h.slice(8, 12) + "-" + h.slice(12, 16) + "-" + h.slice(16, 20) + "-" + h.slice(20);
  }

  // ---- helpers --------------------------------------------------------------

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  function duration(seconds) {
    if (seconds === null || seconds === undefined) return "";
    const s = Math.max(0, Math.floor(seconds));
    const d = Math.floor(s / 86400);
    const h = Math.floor((s % 86400) / 3600);
    const m = Math.floor((s % 3600) / 60);
    if (d > 0) return say("d", d, h);
    if (h > 0) return say("h", h, String(m).padStart(2, "0"));
    if (m > 0) return say("m", m);
    return say("s", s);
  }

  function localTime(iso) {
    if (!iso) return "";
    const t = new Date(iso);
    return isNaN(t.getTime()) ? String(iso) : t.toLocaleString();
  }

  function setConnection(ok, text) {
    const c = $("conn");
    c.textContent = text;
    c.classList.toggle("lost", !ok);
  }

  // ---- sign-in ---------------------------------------------------------------

  function showLogin(message) {
    stopPolling();
    $("board").hidden = true;
    $("login").hidden = false;
    $("forget").hidden = true;
    $("login-error").textContent = message || "";
    setConnection(true, say("tokenNeeded"));
    $("token").focus();
  }

  $("token-form").addEventListener("submit", (ev) => {
    ev.preventDefault();
    state.token = $("token").value.trim();
    $("token").value = "";
    sessionStorage.setItem(TOKEN_KEY, state.token);
    start();
  });

  $("forget").addEventListener("click", () => {
    sessionStorage.removeItem(TOKEN_KEY);
    state.token = "";
    showLogin("");
  });

  // ---- polling ---------------------------------------------------------------

  function stopPolling() {
    state.timers.forEach((t) => clearTimeout(t.id));
    state.timers = [];
    if (state.stream) state.stream.cancel().catch(() => {});
    state.stream = null;
  }

  // While the event stream is open the page is told of every change at once
  // and polls only now and then; when the stream cannot be had (an old
  // browser, a proxy that cuts it, the service gone) it polls as before.
  // fetch rather than EventSource: the stream needs the bearer token.
  const STREAM_POLL_FACTOR = 10;
  const soon = new Map();  // what to read again shortly, by function
  function refreshSoon(fn) {
    if (soon.has(fn)) return;
    soon.set(fn, setTimeout(() => {
      soon.delete(fn);
      fn().catch(() => {});
    }, 100));
  }

  async function checkReachable() {
    try {
      await pollRegisters();
    } catch (e) {
      if (!(e instanceof Unauthorized)) setReachable(false);
    }
  }

  async function followEvents() {
    const headers = { Accept: "text/event-stream" };
    if (state.token) headers.Authorization = "Bearer " + state.token;
    if (state.lastEventId) headers["Last-Event-ID"] = state.lastEventId;
    let res;
    try {
      res = await fetch("/api/v1/events", { headers: headers, cache: "no-store", credentials: "omit" });
    } catch (e) {
      res = null;
    }
    if (!res || res.status !== 200 || !res.body || !res.body.getReader) {
      state.timers.push({ id: setTimeout(followEvents, 15000) });
      return;
    }
    const reader = res.body.getReader();
    state.stream = reader;
    document.body.dataset.events = "open";
    const decoder = new TextDecoder();
    let buf = "";
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buf += decoder.decode(value, { stream: true });
        let end;
        while ((end = buf.indexOf("\n\n")) >= 0) {
          const block = buf.slice(0, end);
          buf = buf.slice(end + 2);
          let type = "";
          for (const line of block.split("\n")) {
            if (line.startsWith("id: ")) state.lastEventId = line.slice(4);
            if (line.startsWith("event: ")) type = line.slice(7);
          }
          if (type === "task") refreshSoon(pollTasks);
          if (type === "register") refreshSoon(pollRegisters);
          // Changes the stream can no longer replay: the lists are read whole.
          if (type === "gap") {
            refreshSoon(pollTasks);
            refreshSoon(pollRegisters);
          }
        }
      }
    } catch (e) {
      // cut: polling carries on, and the stream is asked for again
    }
    if (state.stream === reader) {
      state.stream = null;
      document.body.dataset.events = "closed";
      // The service may be gone: the page says so now, not at the next slow poll.
      refreshSoon(checkReachable);
      state.timers.push({ id: setTimeout(followEvents, 3000) });
    }
  }

  // Runs fn now and again every ms after it ends (less often, when the event
  // stream tells of its changes, while it is open); a 401 goes back to sign-in.
  function every(ms, fn, told) {
    const timer = { id: 0 };
    state.timers.push(timer);
    const run = async () => {
      try {
        await fn();
      } catch (e) {
        if (e instanceof Unauthorized) {
          showLogin(state.token ? say("tokenRefused") : "");
          return;
        }
        setReachable(false);
      }
      if (state.timers.includes(timer)) timer.id = setTimeout(run, told && state.stream ? ms * STREAM_POLL_FACTOR : ms);
    };
    run();
  }

  async function start() {
    stopPolling();
    let first;
    try {
      first = await api("/api/v1/registers");
    } catch (e) {
      if (e instanceof Unauthorized) {
        showLogin(state.token ? say("tokenRefused") : "");
        return;
      }
      setReachable(false);
      state.timers.push({ id: setTimeout(start, 3000) });
      return;
    }
    $("login").hidden = true;
    $("board").hidden = false;
    $("forget").hidden = !state.token;
    if (first.status === 200) showRegisters(first.json.registers || []);
    every(REGISTERS_EVERY_MS, pollRegisters, true);
    every(TASKS_EVERY_MS, pollTasks, true);
    every(TAPE_EVERY_MS, pollTape);
    every(HEALTH_EVERY_MS, pollHealth);
    followEvents();
  }

  // The task store's size, and whether it takes tasks now.
  async function pollHealth() {
    const r = await api("/api/v1/health");
    const s = $("store");
    if (!r.json) return;
    const failing = r.json.database !== "ok";
    const mb = (Number(r.json.database_bytes) || 0) / 1048576;
    s.textContent = failing ? "task store failing: tasks are refused" : "task store " + mb.toFixed(1) + " MB";
    s.classList.toggle("lost", failing);
    s.hidden = false;
  }

  async function pollRegisters() {
    const r = await api("/api/v1/registers");
    if (r.status !== 200 || !r.json) throw new Error("registers " + r.status);
    setReachable(true);
    showRegisters(r.json.registers || []);
  }

  // While the service cannot be reached nothing on the page is current:
  // every card is greyed and its buttons are off until it answers again.
  function setReachable(ok) {
    state.reachable = ok;
    setConnection(ok, say(ok ? "live" : "lost"));
    document.body.classList.toggle("unreachable", !ok);
    for (const [id, c] of state.cards) {
      c.card.classList.toggle("stale", !ok);
      const r = state.registers.get(id);
      if (!ok) {
        c.badge.textContent = say("unreachable");
        c.badge.className = "badge stale";
      } else if (r) {
        fillCard(c, r);
      }
    }
    updateActions();
  }

  async function pollTasks() {
    const headers = state.tasksTag ? { "If-None-Match": state.tasksTag } : {};
    const r = await api("/api/v1/tasks?order=newest&limit=" + TASKS_SHOWN, { headers: headers });
    if (r.status === 304) return;
    if (r.status !== 200 || !r.json) throw new Error("tasks " + r.status);
    state.tasksTag = r.res.headers.get("ETag") || "";
    state.tasks = r.json.tasks || [];
    for (const t of state.tasks) {
      if (state.submitted.get(t.register) === t.id && t.state !== "queued" && t.state !== "running")
        state.submitted.delete(t.register);
    }
    showTasks();
    updateActions();
    if (state.selected) await showDetail(state.selected);
  }

  async function pollTape() {
    if (!state.tape) return;
    const r = await api("/api/v1/registers/" + encodeURIComponent(state.tape) + "/tape");
    const pre = $("tape-text");
    if (r.status !== 200 || !r.json) {
      pre.textContent = r.json && r.json.error ? r.json.error.message : say("tapeUnreadable");
      return;
    }
    const text = r.json.exists ? r.json.text : say("tapeEmpty");
    if (pre.textContent !== text) {
      const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
      pre.textContent = text;
      if (atEnd) pre.scrollTop = pre.scrollHeight;
    }
  }

  // ---- registers -------------------------------------------------------------

  function button(text, action, cls) {
    const b = el("button", cls || "", text);
    b.type = "button";
    b.dataset.action = action;
    return b;
  }

  function fiscalDocument(body) {
    return '<FiscalDocument DocType="' + body.type + '"><Header><Operator Name="' + OPERATOR + '"/></Header>' +
      body.inner + "</FiscalDocument>";
  }

  function makeCard(id) {
    const card = el("article", "card");
    card.dataset.register = id;
    const head = el("div", "card-head");
    const title = el("h3", "", id);
    const badge = el("span", "badge");
    head.append(title, badge);
    card.append(head);
    const rows = {};
    for (const key of ["model", "serial", "shift", "ofd", "paper", "queue", "docno"]) {
      const row = el("div", "row");
      const v = el("span", "v");
      v.dataset.field = key;
      row.append(el("span", "k", say(key)), v);
      card.append(row);
      rows[key] = v;
    }
    const error = el("div", "last-error");
    error.dataset.field = "error";
    const hint = el("div", "error-hint");
    hint.dataset.field = "error-hint";
    // A task of this register that only a person can settle: its queue waits.
    const person = button(say("cardNeedsPerson"), "needs-person", "person-mark");
    person.hidden = true;
    person.addEventListener("click", () => {
      if (person.dataset.taskId) openTask(person.dataset.taskId);
    });
    card.append(error, hint, person);
    const actions = el("div", "actions");
    const xReport = button(say("xReport"), "x-report");
    const zReport = button(say("zReport"), "z-report");
    const cashIn = button(say("cashIn"), "cash-in");
    const cashOut = button(say("cashOut"), "cash-out");
    const drawer = button(say("drawer"), "drawer");
    const tape = button(say("tape"), "tape", "quiet");
    tape.hidden = true;
    actions.append(xReport, zReport, cashIn, cashOut, drawer, tape);
    card.append(actions);

    const report = (type) => ({
      kind: "fiscal",
      document: fiscalDocument({ type: "Report", inner: '<Report ReportType="' + type + '"/>' }),
    });
    // The driver opens a shift before an X report on a closed one.
    xReport.addEventListener("click", () => {
      const r = state.registers.get(id);
      const shift = r && r.shift ? r.shift.state : "";
      const text = shift === "closed" ? say("confirmXClosed", id) : shift ? say("confirmX", id) : say("confirmXUnknown", id);
      confirmThen(text, () => submit(id, report("X")));
    });
    zReport.addEventListener("click", () => {
      const r = state.registers.get(id);
      const closed = r && r.shift && r.shift.state === "closed";
      confirmThen(say(closed ? "confirmZClosed" : "confirmZ", id), () => submit(id, report("Z")));
    });
    const cash = (sign, ask, name) => () =>
      askAmount(say(ask, id), (kopecks) =>
        submit(id, {
          kind: "fiscal",
          document: fiscalDocument({
            type: "CashInOut",
            inner: '<Payment TypeIndex="0" Name="' + name + '" Value="' + sign * kopecks + '"/>',
          }),
        })
      );
    cashIn.addEventListener("click", cash(1, "askCashIn", "Внесение"));
    cashOut.addEventListener("click", cash(-1, "askCashOut", "Выплата"));
    drawer.addEventListener("click", () =>
      confirmThen(say("confirmDrawer", id), () => submit(id, { kind: "drawer", drawer: 0 }))
    );
    tape.addEventListener("click", () => openTape(id));
    return { card, badge, rows, error, hint, person, buttons: [xReport, zReport, cashIn, cashOut, drawer], tape };
  }

  function showRegisters(list) {
    const box = $("registers");
    const seen = new Set();
    for (const r of list) {
      seen.add(r.id);
      state.registers.set(r.id, r);
      let c = state.cards.get(r.id);
      if (!c) {
        c = makeCard(r.id);
        state.cards.set(r.id, c);
        box.append(c.card);
      }
      fillCard(c, r);
    }
    for (const [id, c] of state.cards) {
      if (!seen.has(id)) {
        c.card.remove();
        state.cards.delete(id);
        state.registers.delete(id);
      }
    }
    updateActions();
  }

  function setValue(v, text, cls) {
    v.textContent = text;
    v.className = "v" + (cls ? " " + cls : "");
  }

  function fillCard(c, r) {
    const silent = r.state === "not_answering";
    c.card.classList.toggle("offline", !r.online);
    c.card.classList.toggle("stale", !state.reachable);
    c.badge.textContent = !state.reachable ? say("unreachable") : silent ? say("notAnswering", duration(r.not_answering_seconds))
      : r.online ? say("online") : say("offline");
    c.badge.className = "badge" + (!state.reachable ? " stale" : r.online ? "" : " off");
    setValue(c.rows.model, r.model || "—");
    setValue(c.rows.serial, r.serial_number || "—");
    if (!r.shift) {
      setValue(c.rows.shift, "—");
    } else if (r.shift.state === "closed") {
      setValue(c.rows.shift, say("shiftClosed"));
    } else {
      const age = r.shift.age_seconds === null ? "" : (r.shift.age_exact ? ", " : say("atLeast")) + duration(r.shift.age_seconds);
      setValue(c.rows.shift, say("shiftOpen", r.shift.number) + age, r.shift.state === "expired" ? "bad" : "");
    }
    if (!r.ofd) {
      setValue(c.rows.ofd, "—");
    } else if (r.ofd.unsent === 0) {
      setValue(c.rows.ofd, say("ofdEmpty"));
    } else {
      setValue(c.rows.ofd, say("ofdUnsent", r.ofd.unsent, duration(r.ofd.age_seconds)), r.ofd.warning ? "warn" : "");
    }
    if (!r.paper) {
      setValue(c.rows.paper, "—");
    } else {
      const words = { ok: "paperOk", low: "paperLow", out: "paperOut", door_open: "paperDoor", error: "paperError" };
      const cls = r.paper.state === "ok" ? "" : r.paper.state === "low" ? "warn" : "bad";
      setValue(c.rows.paper, words[r.paper.state] ? say(words[r.paper.state]) : r.paper.state, cls);
    }
    setValue(c.rows.queue, String(r.queued) + (r.current_task ? say("oneRunning") : ""));
    setValue(c.rows.docno, r.last_document_number === null ? "—" : String(r.last_document_number));
    // The server clears the error once a later task of the register succeeds.
    const e = r.last_error;
    c.error.textContent = e ? say("lastError", localTime(e.at), e.name, e.code, e.message) : "";
    c.hint.textContent = errorHint(e);
    c.tape.hidden = !r.tape;
  }

  // An action is offered only while nothing is pending on its register.
  function updateActions() {
    for (const [id, c] of state.cards) {
      const r = state.registers.get(id);
      const busy = !state.reachable || !r || !r.online || r.queued > 0 || !!r.current_task || state.submitted.has(id) ||
        state.tasks.some((k) => k.register === id && (k.state === "queued" || k.state === "running"));
      for (const b of c.buttons) b.disabled = busy;
      const waiting = state.tasks.find((k) => k.register === id && k.needs_person);
      c.person.hidden = !waiting;
      c.person.disabled = !state.reachable;
      c.person.dataset.taskId = waiting ? waiting.id : "";
    }
  }

  // ---- actions ---------------------------------------------------------------

  function confirmThen(text, action) {
    const box = $("confirm");
    $("confirm-text").textContent = text;
    $("confirm-amount-block").hidden = true;
    $("confirm-error").textContent = "";
    box.hidden = false;
    const yes = $("confirm-yes");
    const no = $("confirm-no");
    const close = () => {
      box.hidden = true;
      yes.onclick = null;
      no.onclick = null;
    };
    yes.onclick = () => {
      close();
      action();
    };
    no.onclick = close;
    yes.focus();
  }

  // Asks an amount in roubles ("1500", "1500.5", "1 500,50") and passes it on in kopecks.
  function askAmount(text, action) {
    confirmThen(text, () => {});
    const input = $("confirm-amount");
    input.value = "";
    $("confirm-amount-block").hidden = false;
    input.focus();
    $("confirm-yes").onclick = () => {
      const m = /^(\d{1,9})(?:[.,](\d{1,2}))?$/.exec(input.value.replace(/\s/g, ""));
      const kopecks = m ? Number(m[1]) * 100 + Number((m[2] || "0").padEnd(2, "0")) : 0;
      if (!kopecks) {
        $("confirm-error").textContent = say("badAmount");
        return;
      }
      $("confirm").hidden = true;
      $("confirm-amount-block").hidden = true;
      action(kopecks);
    };
  }

  async function submit(register, fields) {
    const id = newTaskId();
    state.submitted.set(register, id);
    updateActions();
    try {
      const r = await api("/api/v1/tasks", { method: "POST", body: Object.assign({ id: id, register: register }, fields) });
      if (r.status !== 201 && r.status !== 200) {
        state.submitted.delete(register);
        alertText(r.json && r.json.error ? r.json.error.message : say("notAccepted", r.status));
      } else {
        state.selected = id;
      }
    } catch (e) {
      state.submitted.delete(register);
      if (e instanceof Unauthorized) showLogin(say("tokenRefused"));
      else alertText(say("serviceDown"));
    }
    updateActions();
  }

  function alertText(text) {
    confirmThen(text, () => {});
    $("confirm-no").hidden = true;
    $("confirm-yes").textContent = say("ok");
    const restore = () => {
      $("confirm-no").hidden = false;
      $("confirm-yes").textContent = say("confirm");
    };
    const yes = $("confirm-yes");
    const prior = yes.onclick;
    yes.onclick = () => {
      restore();
      prior();
    };
  }

  // ---- tasks -----------------------------------------------------------------

  // A row is made again only when what it shows changed: a row being
  // clicked is not swapped under the pointer by a refresh that changed
  // another task.
  const taskRows = new Map();  // task id -> { key, tr }
  function showTasks() {
    const body = $("task-rows");
    const rows = [];
    const kept = new Map();
    for (const t of state.tasks) {
      const key = JSON.stringify([t.state, t.unresolved, t.needs_person, t.result_name, t.document_number,
        t.created_at, t.id === state.selected]);
      const old = taskRows.get(t.id);
      if (old && old.key === key) {
        rows.push(old.tr);
        kept.set(t.id, old);
        continue;
      }
      const tr = el("tr");
      tr.dataset.taskId = t.id;
      tr.dataset.state = t.state;
      if (t.id === state.selected) tr.className = "selected";
      tr.append(
        el("td", "", localTime(t.created_at)),
        el("td", "", t.register),
        el("td", "", t.kind),
        el("td", "state state-" + t.state, stateText(t.state) + (t.unresolved ? say("unresolved") : "") +
          (t.needs_person ? say("needsPersonMark") : "")),
        el("td", "", t.result_name === null ? "" : t.result_name),
        el("td", "", t.document_number === null ? "" : String(t.document_number))
      );
      tr.addEventListener("click", () => openTask(t.id));
      rows.push(tr);
      kept.set(t.id, { key: key, tr: tr });
    }
    taskRows.clear();
    for (const [id, row] of kept) taskRows.set(id, row);
    const same = rows.length === body.children.length && rows.every((tr, i) => body.children[i] === tr);
    if (!same) body.replaceChildren(...rows);
  }

  async function openTask(id) {
    state.selected = id;
    showTasks();
    await showDetail(id);
    // The details sit below the list: brought into view.
    if (state.selected === id) $("detail").scrollIntoView({ block: "start" });
  }

  // A person's verdict, asked twice: the wrong answer prints a receipt twice or loses one.
  function askSettle(t, printed) {
    const text = say(printed ? "confirmPrinted" : "confirmNotPrinted", t.id, t.register);
    confirmThen(text, async () => {
      try {
        const r = await api("/api/v1/tasks/" + encodeURIComponent(t.id) + "/settle",
          { method: "POST", body: { printed: printed } });
        if (r.status !== 200) {
          alertText(say("settleRefused", r.json && r.json.error ? r.json.error.message : String(r.status)));
          return;
        }
        state.tasksTag = "";
        await pollTasks();
        await showDetail(t.id);
      } catch (e) {
        if (e instanceof Unauthorized) showLogin(say("tokenRefused"));
        else alertText(say("serviceDown"));
      }
    });
  }

  async function showDetail(id) {
    const r = await api("/api/v1/tasks/" + encodeURIComponent(id));
    if (r.status !== 200 || !r.json || state.selected !== id) return;
    const t = r.json;
    $("detail").hidden = false;
    $("detail-id").textContent = t.id;
    const fields = [
      ["fRegister", t.register],
      ["fKind", t.kind],
      ["fState", stateText(t.state) + (t.unresolved ? say("unresolved") : "")],
      ["fResult", t.result_code === null ? "" : t.result_name + " (" + t.result_code + ")"],
      ["fMessage", t.message],
    ];
    const hint = t.result_code ? errorHint({ code: t.result_code, message: t.message }) : "";
    if (hint) fields.push(["fHint", hint]);
    if (t.marking) fields.push(["fMarking", say("markingVerdict", t.marking.message, t.marking.mark_sign)]);
    const warnings = t.warnings || [];
    fields.push(
      ["fDocNo", t.document_number === null ? "" : String(t.document_number)],
      ["fCreated", localTime(t.created_at)]
    );
    if (t.expires_at) fields.push(["fExpires", localTime(t.expires_at)]);
    fields.push(["fStarted", localTime(t.started_at)], ["fFinished", localTime(t.finished_at)]);
    const dl = $("detail-fields");
    const items = [];
    for (const [k, v] of fields) items.push(el("dt", "", say(k)), el("dd", "", v));
    if (warnings.length) {
      const dd = el("dd", "warnings");
      dd.dataset.field = "warnings";
      for (const w of warnings) dd.append(el("div", "warning", w));
      items.push(el("dt", "", say("fWarnings")), dd);
    }
    dl.replaceChildren(...items);
    const settle = $("detail-settle");
    settle.hidden = !t.needs_person;
    if (t.needs_person) {
      $("detail-settle-text").textContent = say("needsPersonText", t.register);
      $("settle-printed").onclick = () => askSettle(t, true);
      $("settle-not-printed").onclick = () => askSettle(t, false);
    } else {
      $("settle-printed").onclick = null;
      $("settle-not-printed").onclick = null;
    }
    $("detail-document").textContent = t.kind === "drawer" ? say("drawerTask") : t.document || "";
    $("detail-answer-block").hidden = !t.answer;
    $("detail-answer").textContent = t.answer || "";
  }

  $("detail-close").addEventListener("click", () => {
    state.selected = "";
    $("detail").hidden = true;
    showTasks();
  });

  // ---- tape ------------------------------------------------------------------

  function openTape(id) {
    state.tape = id;
    $("tape-title").textContent = say("tapeOf", id);
    $("tape-text").textContent = "";
    $("tape-view").hidden = false;
    pollTape().catch(() => {});
  }

  $("tape-close").addEventListener("click", () => {
    state.tape = "";
    $("tape-view").hidden = true;
  });

  start();
})();
