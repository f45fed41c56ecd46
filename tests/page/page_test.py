#!/usr/bin/env python3
"""The service's web page in a real browser.

Starts two register simulators on pseudo-terminals and xelo-server driving
them (with a token, and each simulator's tape file configured), opens the
page in headless Chromium, signs in with the token, and checks that both
registers show, that a sale sent through the API appears and turns done,
and that the X report button (after its confirmation) prints on the
simulator's tape, in the file and on the page. Then the technician's other
buttons (cash in and out with an amount, the Z report, the X report's
warning on a closed shift), a register error with its time and explanation
that goes once a task succeeds, a task's details brought into view, the
page in Russian for a browser that asks for it, and every card greyed once
the service is gone. Screenshots are kept.

    page_test.py --server PATH --sim PATH --library PATH --artifacts DIR
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request
import uuid

SKIP = 77
TOKEN = "page-test-token-0123456789abcdef"
REGISTERS = ("till-1", "till-2")
# Each simulated till its own factory number, as the service's guide starts them.
SERIALS = {"till-1": "0491000000000001", "till-2": "0491000000000002"}


def fail(msg):
    print("FAIL: " + msg, flush=True)
    sys.exit(1)


def browser_parts():
    """Chromium, its driver and Selenium, or the name of what is missing."""
    chromium = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    try:
        import selenium  # noqa: F401
    except ImportError:
        return None, None, "python3-selenium"
    if not chromium:
        return None, None, "chromium"
    if not driver:
        return None, None, "chromium-driver"
    return chromium, driver, None


def wait_for(what, pred, timeout=30.0, every=0.1):
    """Polls pred until it returns something true; fails with `what` at the timeout."""
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            value = pred()
            if value:
                return value
        except Exception as e:  # a page element replaced while it was read
            last_error = e
        time.sleep(every)
    fail("timed out waiting for " + what + ("" if last_error is None else " (last error: %r)" % last_error))


class Rig:
    def __init__(self, args, folder):
        self.args = args
        self.dir = folder
        self.sims = []
        self.server = None
        self.port = 0
        self.extra = []  # further top-level settings of the server

    def start_sims(self):
        for reg in REGISTERS:
            link = os.path.join(self.dir, reg)
            tape = os.path.join(self.dir, reg + ".tape")
            out = open(os.path.join(self.dir, reg + ".sim.out"), "w")
            p = subprocess.Popen(
                [self.args.sim, "--link", link, "--shift", "open", "--work-begun", "--tape", tape,
                 "--serial", SERIALS[reg]],
                stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT, text=True)
            self.sims.append(p)
            wait_for("the simulator of " + reg, lambda: os.path.exists(link) or p.poll() is not None, 20)
            if p.poll() is not None:
                fail("xelo-sim ended at start: " + open(out.name).read())

    def start_server(self):
        lines = [
            'listen = "127.0.0.1:0"',
            'tokens = ["%s"]' % TOKEN,
            'database = "%s"' % os.path.join(self.dir, "tasks.db"),
            'library = "%s"' % self.args.library,
            'logs = "%s"' % os.path.join(self.dir, "logs"),
            'access_log = "%s"' % os.path.join(self.dir, "access.log"),
            "reconnect_ms = 200",
            "status_poll_ms = 500",
        ] + self.extra + [
            "",
        ]
        for reg in REGISTERS:
            lines += [
                "[[register]]",
                'id = "%s"' % reg,
                'PortPath = "%s"' % os.path.join(self.dir, reg),
                'SimTape = "%s"' % os.path.join(self.dir, reg + ".tape"),
                "",
            ]
        config = os.path.join(self.dir, "server.toml")
        with open(config, "w") as f:
            f.write("\n".join(lines))
        out_path = os.path.join(self.dir, "server.out")
        out = open(out_path, "w")
        self.server = subprocess.Popen([self.args.server, "--config", config], stdout=out, stderr=subprocess.STDOUT)

        def listening():
            if self.server.poll() is not None:
                fail("xelo-server ended at start: " + open(out_path).read())
            text = open(out_path).read()
            at = text.find("listening on 127.0.0.1:")
            if at < 0 or " with " not in text[at:]:
                return None
            return int(text[at + len("listening on 127.0.0.1:"):].split(" ")[0])

        self.port = wait_for("xelo-server to listen", listening, 30)

    def api(self, method, path, body=None):
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.port, path), method=method,
                                     data=None if body is None else json.dumps(body).encode())
        req.add_header("Authorization", "Bearer " + TOKEN)
        if body is not None:
            req.add_header("Content-Type", "application/json")
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.loads(r.read().decode())

    def sim_command(self, reg, line):
        """A line for the simulator's console (paper out, ...)."""
        p = self.sims[REGISTERS.index(reg)]
        p.stdin.write(line + "\n")
        p.stdin.flush()

    def tape(self, reg):
        path = os.path.join(self.dir, reg + ".tape")
        return open(path, encoding="utf-8", errors="replace").read() if os.path.exists(path) else ""

    def stop(self):
        if self.server and self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            try:
                code = self.server.wait(20)
            except subprocess.TimeoutExpired:
                self.server.kill()
                code = "killed"
            if code != 0:
                print("xelo-server exit status %s:\n%s" % (code, open(os.path.join(self.dir, "server.out")).read()))
        for p in self.sims:
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()


def run(args, rig, chromium, chromedriver):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    rig.start_sims()
    rig.start_server()

    def open_browser(lang, profile):
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1024,1366",
                     "--disable-gpu", "--lang=" + lang, "--user-data-dir=" + os.path.join(rig.dir, profile)):
            options.add_argument(flag)
        options.add_experimental_option("prefs", {"intl.accept_languages": lang})
        return webdriver.Chrome(service=Service(chromedriver), options=options)

    def sign_in(page):
        page.get("http://127.0.0.1:%d/" % rig.port)
        field = wait_for("the token field", lambda: page.find_element(By.ID, "token").is_displayed()
                         and page.find_element(By.ID, "token"))
        field.send_keys(TOKEN)
        page.find_element(By.CSS_SELECTOR, "#token-form button[type=submit]").click()

    browser = open_browser("en-US", "chromium")
    try:
        browser.set_page_load_timeout(30)
        page = browser
        page.get("http://127.0.0.1:%d/" % rig.port)

        # Signing in: the page asks for the token before it shows anything.
        sign_in(page)

        def card(reg):
            return page.find_element(By.CSS_SELECTOR, 'article.card[data-register="%s"]' % reg)

        def field_text(reg, name):
            return card(reg).find_element(By.CSS_SELECTOR, '[data-field="%s"]' % name).text

        for reg in REGISTERS:
            wait_for(reg + " online", lambda: "online" == card(reg).find_element(By.CSS_SELECTOR, ".badge").text)
            wait_for(reg + "'s shift shown open", lambda: field_text(reg, "shift").startswith("open"))
            wait_for(reg + "'s paper shown", lambda: field_text(reg, "paper") == "ok")
            wait_for(reg + "'s own factory number shown", lambda: field_text(reg, "serial") == SERIALS[reg])
        # The page follows the event stream (and polls seldom meanwhile).
        wait_for("the page's event stream open", lambda: page.execute_script("return document.body.dataset.events")
                 == "open")
        if page.execute_script("return sessionStorage.length") != 1:
            fail("the token should be kept in this tab's sessionStorage only")
        if TOKEN in page.current_url:
            fail("the token is in the page's URL")

        # A sale sent through the API shows up and turns done.
        sale_id = str(uuid.uuid4())
        sale = ('<FiscalDocument DocType="Receipt"><Header><Operator Name="Кассир Петрова"/></Header>'
                '<Receipt TaxType="0"><Items><Item Code="460" Name="Товар 1" Quantity="1000" PriceToPay="4321"'
                ' Department="1"><Taxes><Tax TaxRateIndex="1"/></Taxes></Item></Items><Payments>'
                '<Payment TypeIndex="0" Name="Наличные" Value="4321"/></Payments></Receipt></FiscalDocument>')
        rig.api("POST", "/api/v1/tasks", {"id": sale_id, "register": "till-2", "kind": "fiscal", "document": sale})
        row = 'tr[data-task-id="%s"]' % sale_id
        wait_for("the sale in the task list", lambda: page.find_elements(By.CSS_SELECTOR, row))
        wait_for("the sale done on the page",
                 lambda: page.find_element(By.CSS_SELECTOR, row).get_attribute("data-state") == "done")
        # Its details: the document and its number.
        page.find_element(By.CSS_SELECTOR, row).click()
        wait_for("the sale's details", lambda: page.find_element(By.ID, "detail-id").text == sale_id)
        number = rig.api("GET", "/api/v1/tasks/" + sale_id)["document_number"]
        details = page.find_element(By.ID, "detail-fields").text
        if str(number) not in details:
            fail("the details do not show document number %s: %s" % (number, details))
        if "Товар 1" not in page.find_element(By.ID, "detail-document").text:
            fail("the details do not show the document")

        # X report on till-1: confirmed first, then printed on its tape.
        before = rig.tape("till-1").count("X-ОТЧЕТ")
        button = card("till-1").find_element(By.CSS_SELECTOR, 'button[data-action="x-report"]')
        wait_for("the X report button enabled", lambda: button.is_enabled())
        button.click()
        wait_for("the confirmation", lambda: page.find_element(By.ID, "confirm").is_displayed())
        if rig.tape("till-1").count("X-ОТЧЕТ") != before:
            fail("the X report printed before it was confirmed")
        page.find_element(By.ID, "confirm-yes").click()
        wait_for("the X report button disabled while its task is pending", lambda: not button.is_enabled()
                 or rig.tape("till-1").count("X-ОТЧЕТ") > before, 10, 0.02)
        wait_for("the X report on the simulator's tape file",
                 lambda: rig.tape("till-1").count("X-ОТЧЕТ") > before, 60)
        card("till-1").find_element(By.CSS_SELECTOR, 'button[data-action="tape"]').click()
        wait_for("the X report on the page's tape view",
                 lambda: "X-ОТЧЕТ" in page.find_element(By.ID, "tape-text").text, 20)
        wait_for("the X report task done on the page", lambda: any(
            r.get_attribute("data-state") == "done" and "till-1" in r.text and "fiscal" in r.text
            for r in page.find_elements(By.CSS_SELECTOR, "#task-rows tr")))
        wait_for("the X report button enabled again", lambda: button.is_enabled())
        if "X-ОТЧЕТ" in rig.tape("till-2"):
            fail("the X report printed on the other register")

        def action(reg, name):
            return card(reg).find_element(By.CSS_SELECTOR, 'button[data-action="%s"]' % name)

        def press(reg, name):
            b = action(reg, name)
            wait_for("the %s button of %s enabled" % (name, reg), lambda: b.is_enabled())
            b.click()
            wait_for("the confirmation of " + name, lambda: page.find_element(By.ID, "confirm").is_displayed())
            return page.find_element(By.ID, "confirm-text").text

        def task_done(count_before, what):
            wait_for(what + " done on the page", lambda: len([
                r for r in page.find_elements(By.CSS_SELECTOR, '#task-rows tr[data-state="done"]')]) > count_before)

        def done_rows():
            return len(page.find_elements(By.CSS_SELECTOR, '#task-rows tr[data-state="done"]'))

        # Cash in and out ask the amount; a bad one is refused in place.
        before = rig.tape("till-1").count("ВНЕСЕНИЕ")
        press("till-1", "cash-in")
        amount = page.find_element(By.ID, "confirm-amount")
        if not amount.is_displayed():
            fail("cash in does not ask the amount")
        amount.send_keys("12,3x")
        page.find_element(By.ID, "confirm-yes").click()
        if not page.find_element(By.ID, "confirm-error").text or not page.find_element(By.ID, "confirm").is_displayed():
            fail("a bad amount was not refused")
        amount.clear()
        amount.send_keys("12,34")
        rows = done_rows()
        page.find_element(By.ID, "confirm-yes").click()
        wait_for("the cash-in on the tape", lambda: rig.tape("till-1").count("ВНЕСЕНИЕ") > before, 60)
        task_done(rows, "the cash-in")
        cash_in = [t for t in rig.api("GET", "/api/v1/tasks?order=newest&limit=5")["tasks"] if t["register"] == "till-1"][0]
        doc = rig.api("GET", "/api/v1/tasks/" + cash_in["id"])["document"]
        if 'DocType="CashInOut"' not in doc or 'Value="1234"' not in doc:
            fail("the cash-in document is not 12.34 paid in: " + doc)
        before = rig.tape("till-1").count("ИЗЪЯТИЕ")
        press("till-1", "cash-out")
        page.find_element(By.ID, "confirm-amount").send_keys("1")
        rows = done_rows()
        page.find_element(By.ID, "confirm-yes").click()
        wait_for("the cash-out on the tape", lambda: rig.tape("till-1").count("ИЗЪЯТИЕ") > before, 60)
        task_done(rows, "the cash-out")

        # The Z report says it closes the shift; after it, the X report
        # warns that it would open a shift (its 24 hours start), and a
        # cancelled confirmation prints nothing.
        before = rig.tape("till-1").count("ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ")
        text = press("till-1", "z-report")
        if "closes the shift" not in text:
            fail("the Z report's confirmation does not say it closes the shift: " + text)
        page.find_element(By.ID, "confirm-yes").click()
        wait_for("the Z report on the tape", lambda: rig.tape("till-1").count("ОТЧЕТ О ЗАКРЫТИИ СМЕНЫ") > before, 60)
        wait_for("till-1's shift shown closed", lambda: field_text("till-1", "shift") == "closed", 20)
        opened = rig.tape("till-1").count("ОТЧЕТ ОБ ОТКРЫТИИ СМЕНЫ")
        text = press("till-1", "x-report")
        if "closed" not in text or "opens a shift" not in text or "24 hours" not in text:
            fail("the X report's confirmation on a closed shift does not warn: " + text)
        page.find_element(By.ID, "confirm-no").click()
        time.sleep(1)
        if rig.tape("till-1").count("ОТЧЕТ ОБ ОТКРЫТИИ СМЕНЫ") != opened:
            fail("a cancelled X report opened a shift")
        text = press("till-2", "x-report")
        if "opens a shift" in text:
            fail("the X report warns on an open shift: " + text)
        page.find_element(By.ID, "confirm-no").click()

        # A register's error shows with its time and what to do, and goes
        # once the next task of that register succeeds.
        rig.sim_command("till-2", "paper out")
        sale2 = sale.replace("4321", "1111")
        failed = rig.api("POST", "/api/v1/tasks?wait=30",
                         {"id": str(uuid.uuid4()), "register": "till-2", "kind": "fiscal", "document": sale2})
        if failed["state"] != "failed":
            fail("the sale without paper did not fail: %s" % failed)
        wait_for("till-2's error shown", lambda: "LogicPaperOut" in field_text("till-2", "error")
                 or "Конец бумаги" in field_text("till-2", "error"), 20)
        error_text = field_text("till-2", "error")
        at = rig.api("GET", "/api/v1/registers")["registers"][1]["last_error"]["at"]
        if not at or not any(ch.isdigit() for ch in error_text.split(":")[0]):
            fail("the error carries no time: " + error_text)
        if "load a roll" not in field_text("till-2", "error-hint"):
            fail("the error has no explanation: " + field_text("till-2", "error-hint"))
        rig.sim_command("till-2", "paper present")
        rig.api("POST", "/api/v1/tasks?wait=30",
                {"id": str(uuid.uuid4()), "register": "till-2", "kind": "fiscal", "document": sale2})
        wait_for("till-2's error gone after a task succeeded", lambda: field_text("till-2", "error") == ""
                 and field_text("till-2", "error-hint") == "", 20)

        # An X report whose answer is lost: the register prints it and holds
        # its answer, and the service is killed meanwhile. Started again, it
        # cannot tell whether the report printed, so the task waits for a
        # person and the register's queue waits behind it. The card says so;
        # the details explain what to check and settle it with two confirmed
        # buttons.
        x_before = rig.tape("till-2").count("X-ОТЧЕТ")
        rig.sim_command("till-2", "busy 6000 20")
        x_id = str(uuid.uuid4())
        x_doc = ('<FiscalDocument DocType="Report"><Header><Operator Name="Кассир Петрова"/></Header>'
                 '<Report ReportType="X"/></FiscalDocument>')
        rig.api("POST", "/api/v1/tasks", {"id": x_id, "register": "till-2", "kind": "fiscal", "document": x_doc})
        behind_id = str(uuid.uuid4())
        rig.api("POST", "/api/v1/tasks", {"id": behind_id, "register": "till-2", "kind": "fiscal",
                                          "document": sale.replace("4321", "2222")})
        wait_for("the X report on till-2's tape, its answer held",
                 lambda: rig.tape("till-2").count("X-ОТЧЕТ") > x_before, 30, 0.02)
        rig.server.kill()
        rig.server.wait(20)
        time.sleep(6.5)
        rig.start_server()
        sign_in(page)
        for reg in REGISTERS:
            wait_for(reg + " on the page again", lambda: card(reg).find_element(By.CSS_SELECTOR, ".badge").text
                     in ("online", "offline"), 30)
        mark = card("till-2").find_element(By.CSS_SELECTOR, 'button[data-action="needs-person"]')
        wait_for("the card's mark of a task waiting for a person", lambda: mark.is_displayed(), 90)
        waiting = rig.api("GET", "/api/v1/tasks/" + x_id)
        if not waiting["needs_person"] or waiting["state"] != "running":
            fail("the X report with its answer lost does not wait for a person: %s" % waiting)
        if rig.tape("till-2").count("X-ОТЧЕТ") != x_before + 1:
            fail("the register's tape does not hold the X report once")
        if rig.api("GET", "/api/v1/tasks/" + behind_id)["state"] != "queued":
            fail("the task behind the one waiting for a person did not wait")
        if "decision" not in mark.text:
            fail("the card's mark does not say a decision is needed: " + mark.text)
        mark.click()
        wait_for("the waiting task's details", lambda: page.find_element(By.ID, "detail-id").text == x_id
                 and page.find_element(By.ID, "detail-settle").is_displayed(), 20)
        os.makedirs(args.artifacts, exist_ok=True)
        shot = os.path.join(args.artifacts, "page-settle.png")
        page.save_screenshot(shot)
        print("screenshot: " + shot, flush=True)
        explain = page.find_element(By.ID, "detail-settle-text").text
        for word in ("tape", "journal", "printed", "till-2"):
            if word not in explain:
                fail("the explanation does not mention %r: %s" % (word, explain))
        if "needs you" not in page.find_element(By.CSS_SELECTOR, 'tr[data-task-id="%s"]' % x_id).text:
            fail("the task's row does not say it needs a person")
        # Cancelled at the confirmation: nothing is settled.
        page.find_element(By.ID, "settle-printed").click()
        wait_for("the printed confirmation", lambda: page.find_element(By.ID, "confirm").is_displayed())
        if x_id not in page.find_element(By.ID, "confirm-text").text:
            fail("the confirmation does not name the task: " + page.find_element(By.ID, "confirm-text").text)
        page.find_element(By.ID, "confirm-no").click()
        time.sleep(1)
        if not rig.api("GET", "/api/v1/tasks/" + x_id)["needs_person"]:
            fail("a cancelled confirmation settled the task")
        # The tape shows the report: printed, confirmed.
        page.find_element(By.ID, "settle-printed").click()
        wait_for("the printed confirmation again", lambda: page.find_element(By.ID, "confirm").is_displayed())
        page.find_element(By.ID, "confirm-yes").click()
        settled = wait_for("the X report settled done", lambda: (lambda t: t if t["state"] == "done" else None)(
            rig.api("GET", "/api/v1/tasks/" + x_id)), 20)
        if settled["needs_person"] or "by hand" not in settled["message"]:
            fail("the settled task still waits or does not say it was settled by hand: %s" % settled)
        wait_for("the settle buttons gone from the details",
                 lambda: not page.find_element(By.ID, "detail-settle").is_displayed(), 20)
        wait_for("the card's mark gone", lambda: not mark.is_displayed(), 20)
        wait_for("the task behind it done", lambda: rig.api("GET", "/api/v1/tasks/" + behind_id)["state"] == "done",
                 60)
        if rig.tape("till-2").count("X-ОТЧЕТ") != x_before + 1:
            fail("the X report printed again after it was settled")

        # A clicked task's details come into view on a short screen.
        page.set_window_size(1024, 600)
        page.execute_script("window.scrollTo(0, 0)")
        row_el = page.find_element(By.CSS_SELECTOR, row)
        page.execute_script("arguments[0].scrollIntoView({block: 'center'})", row_el)
        page.execute_script("window.scrollTo(0, 0)")
        page.find_element(By.CSS_SELECTOR, row).click()
        # Scrolled to its top edge, give or take the rounding of a fractional layout.
        wait_for("the clicked task's details in view", lambda: page.execute_script(
            "const r = document.getElementById('detail').getBoundingClientRect();"
            " return !document.getElementById('detail').hidden && r.top > -1 && r.top < window.innerHeight;"), 10)
        page.set_window_size(1024, 1366)

        os.makedirs(args.artifacts, exist_ok=True)
        shot = os.path.join(args.artifacts, "page.png")
        page.save_screenshot(shot)
        print("screenshot: " + shot, flush=True)

        # A small tablet held upright: everything fits the width, nothing
        # has to be scrolled sideways.
        page.set_window_size(768, 1024)
        wait_for("the page laid out for a narrow screen", lambda: page.execute_script(
            "return document.documentElement.scrollWidth <= window.innerWidth"), 10)
        for reg in REGISTERS:
            box = page.execute_script(
                "const r = arguments[0].getBoundingClientRect(); return [r.left, r.right, window.innerWidth];",
                card(reg))
            if box[0] < 0 or box[1] > box[2]:
                fail("%s's card does not fit a %d px wide screen: %s" % (reg, box[2], box))
        shot = os.path.join(args.artifacts, "page-tablet.png")
        page.save_screenshot(shot)
        print("screenshot: " + shot, flush=True)

        # A browser that asks for Russian gets the page in Russian.
        ru = open_browser("ru-RU", "chromium-ru")
        try:
            sign_in(ru)
            wait_for("the Russian page", lambda: ru.find_element(
                By.CSS_SELECTOR, 'article.card[data-register="till-1"] .badge').text == "на связи", 20)
            labels = {
                "the registers heading": ru.find_element(By.CSS_SELECTOR, "#board h2").text,
                "the X report button": ru.find_element(By.CSS_SELECTOR, 'button[data-action="x-report"]').text,
                "the Z report button": ru.find_element(By.CSS_SELECTOR, 'button[data-action="z-report"]').text,
                "the cash-in button": ru.find_element(By.CSS_SELECTOR, 'button[data-action="cash-in"]').text,
            }
            want = {"the registers heading": "Кассы", "the X report button": "X-отчёт",
                    "the Z report button": "Z-отчёт", "the cash-in button": "Внесение"}
            for k, v in want.items():
                if labels[k] != v:
                    fail("%s in Russian is %r, not %r" % (k, labels[k], v))
            if ru.execute_script("return document.documentElement.lang") != "ru":
                fail("the Russian page is not marked lang=ru")
            shot = os.path.join(args.artifacts, "page-ru.png")
            ru.save_screenshot(shot)
            print("screenshot: " + shot, flush=True)
        finally:
            ru.quit()

        # The service goes away: nothing shown is current any more.
        rig.server.send_signal(signal.SIGTERM)
        rig.server.wait(20)
        wait_for("every card greyed with its buttons off", lambda: all(
            "stale" in card(reg).get_attribute("class")
            and not any(b.is_enabled() for b in card(reg).find_elements(By.CSS_SELECTOR, "button[data-action]")
                        if b.get_attribute("data-action") != "tape")
            for reg in REGISTERS), 20)
        if card("till-1").find_element(By.CSS_SELECTOR, ".badge").text != "service unreachable":
            fail("a card does not say the service is unreachable")
        page.execute_script("window.scrollTo(0, 0)")
        shot = os.path.join(args.artifacts, "page-unreachable.png")
        page.save_screenshot(shot)
        print("screenshot: " + shot, flush=True)
    finally:
        browser.quit()


def main(test=None, name="page"):
    """Runs test (this file's own run by default) on a rig of its own, in a
    browser; a missing browser fails, or skips with XELO_ALLOW_SKIP."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--sim", required=True)
    ap.add_argument("--library", required=True)
    ap.add_argument("--artifacts", required=True)
    args = ap.parse_args()

    chromium, chromedriver, missing = browser_parts()
    if missing:
        if os.environ.get("XELO_ALLOW_SKIP"):
            print("SKIP: %s is not installed (scripts/setup.sh installs it)" % missing, flush=True)
            return SKIP
        fail("%s is not installed (scripts/setup.sh installs it; XELO_ALLOW_SKIP=1 skips this test)" % missing)

    folder = tempfile.mkdtemp(prefix="xelo_%s_" % name)
    rig = Rig(args, folder)
    ok = False
    try:
        (test or run)(args, rig, chromium, chromedriver)
        ok = True
    finally:
        rig.stop()
        if ok:
            shutil.rmtree(folder, ignore_errors=True)
        else:
            print("kept for a look: " + folder, flush=True)
    print("%s test passed" % name, flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
