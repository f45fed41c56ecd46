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
    if (d > 0) return d + " d " + h + " h";
    if (h > 0) return h + " h " + String(m).padStart(2, "0") + " min";
    if (m > 0) return m + " min";
    return s + " s";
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
    setConnection(true, "token needed");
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
  }

  // Runs fn now and again every ms after it ends; a 401 goes back to sign-in.
  function every(ms, fn) {
    const timer = { id: 0 };
    state.timers.push(timer);
    const run = async () => {
      try {
        await fn();
      } catch (e) {
        if (e instanceof Unauthorized) {
          showLogin(state.token ? "The token was not accepted." : "");
          return;
        }
        setConnection(false, "server not reachable");
      }
      if (state.timers.includes(timer)) timer.id = setTimeout(run, ms);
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
        showLogin(state.token ? "The token was not accepted." : "");
        return;
      }
      setConnection(false, "server not reachable");
      state.timers.push({ id: setTimeout(start, 3000) });
      return;
    }
    $("login").hidden = true;
    $("board").hidden = false;
    $("forget").hidden = !state.token;
    if (first.status === 200) showRegisters(first.json.registers || []);
    every(REGISTERS_EVERY_MS, pollRegisters);
    every(TASKS_EVERY_MS, pollTasks);
    every(TAPE_EVERY_MS, pollTape);
    every(HEALTH_EVERY_MS, pollHealth);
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
    setConnection(true, "live");
    showRegisters(r.json.registers || []);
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
      pre.textContent = r.json && r.json.error ? r.json.error.message : "The tape cannot be read.";
      return;
    }
    const text = r.json.exists ? r.json.text : "(nothing printed yet)";
    if (pre.textContent !== text) {
      const atEnd = pre.scrollTop + pre.clientHeight >= pre.scrollHeight - 4;
      pre.textContent = text;
      if (atEnd) pre.scrollTop = pre.scrollHeight;
    }
  }

  // ---- registers -------------------------------------------------------------

  function makeCard(id) {
    const card = el("article", "card");
    card.dataset.register = id;
    const head = el("div", "card-head");
    const title = el("h3", "", id);
    const badge = el("span", "badge");
    head.append(title, badge);
    card.append(head);
    const rows = {};
    for (const [key, label] of [
      ["model", "Model"],
      ["serial", "Serial no."],
      ["shift", "Shift"],
      ["ofd", "OFD queue"],
      ["paper", "Paper"],
      ["queue", "Tasks waiting"],
      ["docno", "Last document"],
    ]) {
      const row = el("div", "row");
      const v = el("span", "v");
      v.dataset.field = key;
      row.append(el("span", "k", label), v);
      card.append(row);
      rows[key] = v;
    }
    const error = el("div", "last-error");
    error.dataset.field = "error";
    card.append(error);
    const actions = el("div", "actions");
    const xReport = el("button", "", "X report");
    xReport.type = "button";
    xReport.dataset.action = "x-report";
    const drawer = el("button", "", "Open drawer");
    drawer.type = "button";
    drawer.dataset.action = "drawer";
    const tape = el("button", "quiet", "Tape");
    tape.type = "button";
    tape.dataset.action = "tape";
    tape.hidden = true;
    actions.append(xReport, drawer, tape);
    card.append(actions);

    xReport.addEventListener("click", () =>
      confirmThen("Print an X report on " + id + "?", () =>
        submit(id, {
          kind: "fiscal",
          document:
            '<FiscalDocument DocType="Report"><Header><Operator Name="' + OPERATOR +
            '"/></Header><Report ReportType="X"/></FiscalDocument>',
        })
      )
    );
    drawer.addEventListener("click", () =>
      confirmThen("Open the cash drawer of " + id + "?", () => submit(id, { kind: "drawer", drawer: 0 }))
    );
    tape.addEventListener("click", () => openTape(id));
    return { card, badge, rows, error, xReport, drawer, tape };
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
    c.card.classList.toggle("offline", !r.online);
    c.badge.textContent = r.online ? "online" : "offline";
    c.badge.classList.toggle("off", !r.online);
    setValue(c.rows.model, r.model || "—");
    setValue(c.rows.serial, r.serial_number || "—");
    if (!r.shift) {
      setValue(c.rows.shift, "—");
    } else if (r.shift.state === "closed") {
      setValue(c.rows.shift, "closed");
    } else {
      const age = r.shift.age_seconds === null ? "" : (r.shift.age_exact ? ", " : ", at least ") + duration(r.shift.age_seconds);
      setValue(c.rows.shift, "open no. " + r.shift.number + age, r.shift.state === "expired" ? "bad" : "");
    }
    if (!r.ofd) {
      setValue(c.rows.ofd, "—");
    } else if (r.ofd.unsent === 0) {
      setValue(c.rows.ofd, "empty");
    } else {
      setValue(c.rows.ofd, r.ofd.unsent + " unsent, oldest " + duration(r.ofd.age_seconds), r.ofd.warning ? "warn" : "");
    }
    if (!r.paper) {
      setValue(c.rows.paper, "—");
    } else {
      const words = { ok: "ok", low: "low", out: "out: load paper", door_open: "cover open", error: "printer error" };
      const cls = r.paper.state === "ok" ? "" : r.paper.state === "low" ? "warn" : "bad";
      setValue(c.rows.paper, words[r.paper.state] || r.paper.state, cls);
    }
    setValue(c.rows.queue, String(r.queued) + (r.current_task ? " (one running)" : ""));
    setValue(c.rows.docno, r.last_document_number === null ? "—" : String(r.last_document_number));
    c.error.textContent = r.last_error ? "Last error: " + r.last_error.name + " (" + r.last_error.code + "): " + r.last_error.message : "";
    c.tape.hidden = !r.tape;
  }

  // An action is offered only while nothing is pending on its register.
  function updateActions() {
    for (const [id, c] of state.cards) {
      const r = state.registers.get(id);
      const busy = !r || !r.online || r.queued > 0 || !!r.current_task || state.submitted.has(id) ||
        state.tasks.some((t) => t.register === id && (t.state === "queued" || t.state === "running"));
      c.xReport.disabled = busy;
      c.drawer.disabled = busy;
    }
  }

  // ---- actions ---------------------------------------------------------------

  function confirmThen(text, action) {
    const box = $("confirm");
    $("confirm-text").textContent = text;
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

  async function submit(register, fields) {
    const id = newTaskId();
    state.submitted.set(register, id);
    updateActions();
    try {
      const r = await api("/api/v1/tasks", { method: "POST", body: Object.assign({ id: id, register: register }, fields) });
      if (r.status !== 201 && r.status !== 200) {
        state.submitted.delete(register);
        alertText(r.json && r.json.error ? r.json.error.message : "The task was not accepted (" + r.status + ").");
      } else {
        state.selected = id;
      }
    } catch (e) {
      state.submitted.delete(register);
      if (e instanceof Unauthorized) showLogin("The token was not accepted.");
      else alertText("The server is not reachable.");
    }
    updateActions();
  }

  function alertText(text) {
    confirmThen(text, () => {});
    $("confirm-no").hidden = true;
    $("confirm-yes").textContent = "OK";
    const restore = () => {
      $("confirm-no").hidden = false;
      $("confirm-yes").textContent = "Confirm";
    };
    const yes = $("confirm-yes");
    const prior = yes.onclick;
    yes.onclick = () => {
      restore();
      prior();
    };
  }

  // ---- tasks -----------------------------------------------------------------

  function showTasks() {
    const body = $("task-rows");
    const rows = [];
    for (const t of state.tasks) {
      const tr = el("tr");
      tr.dataset.taskId = t.id;
      tr.dataset.state = t.state;
      if (t.id === state.selected) tr.className = "selected";
      tr.append(
        el("td", "", localTime(t.created_at)),
        el("td", "", t.register),
        el("td", "", t.kind),
        el("td", "state state-" + t.state, t.state + (t.unresolved ? " (unresolved)" : "")),
        el("td", "", t.result_name === null ? "" : t.result_name),
        el("td", "", t.document_number === null ? "" : String(t.document_number))
      );
      tr.addEventListener("click", () => {
        state.selected = t.id;
        showTasks();
        showDetail(t.id);
      });
      rows.push(tr);
    }
    body.replaceChildren(...rows);
  }

  async function showDetail(id) {
    const r = await api("/api/v1/tasks/" + encodeURIComponent(id));
    if (r.status !== 200 || !r.json || state.selected !== id) return;
    const t = r.json;
    $("detail").hidden = false;
    $("detail-id").textContent = t.id;
    const fields = [
      ["Register", t.register],
      ["Kind", t.kind],
      ["State", t.state + (t.unresolved ? " (unresolved)" : "")],
      ["Result", t.result_code === null ? "" : t.result_name + " (" + t.result_code + ")"],
      ["Message", t.message],
      ["Document no.", t.document_number === null ? "" : String(t.document_number)],
      ["Created", localTime(t.created_at)],
      ["Started", localTime(t.started_at)],
      ["Finished", localTime(t.finished_at)],
    ];
    const dl = $("detail-fields");
    const items = [];
    for (const [k, v] of fields) items.push(el("dt", "", k), el("dd", "", v));
    dl.replaceChildren(...items);
    $("detail-document").textContent = t.kind === "drawer" ? "(drawer task: no document)" : t.document || "";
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
    $("tape-title").textContent = "Tape of " + id;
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
