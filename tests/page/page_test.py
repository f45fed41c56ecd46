#!/usr/bin/env python3
"""The service's web page in a real browser.

Starts two register simulators on pseudo-terminals and xelo-server driving
them (with a token, and each simulator's tape file configured), opens the
page in headless Chromium, signs in with the token, and checks that both
registers show, that a sale sent through the API appears and turns done,
and that the X report button (after its confirmation) prints on the
simulator's tape, in the file and on the page. A screenshot is kept.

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

    def start_sims(self):
        for reg in REGISTERS:
            link = os.path.join(self.dir, reg)
            tape = os.path.join(self.dir, reg + ".tape")
            out = open(os.path.join(self.dir, reg + ".sim.out"), "w")
            p = subprocess.Popen(
                [self.args.sim, "--link", link, "--shift", "open", "--work-begun", "--tape", tape],
                stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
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

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1024,1366",
                 "--disable-gpu", "--user-data-dir=" + os.path.join(rig.dir, "chromium")):
        options.add_argument(flag)
    browser = webdriver.Chrome(service=Service(chromedriver), options=options)
    try:
        browser.set_page_load_timeout(30)
        page = browser
        page.get("http://127.0.0.1:%d/" % rig.port)

        # Signing in: the page asks for the token before it shows anything.
        field = wait_for("the token field", lambda: page.find_element(By.ID, "token").is_displayed()
                         and page.find_element(By.ID, "token"))
        field.send_keys(TOKEN)
        page.find_element(By.CSS_SELECTOR, "#token-form button[type=submit]").click()

        def card(reg):
            return page.find_element(By.CSS_SELECTOR, 'article.card[data-register="%s"]' % reg)

        def field_text(reg, name):
            return card(reg).find_element(By.CSS_SELECTOR, '[data-field="%s"]' % name).text

        for reg in REGISTERS:
            wait_for(reg + " online", lambda: "online" == card(reg).find_element(By.CSS_SELECTOR, ".badge").text)
            wait_for(reg + "'s shift shown open", lambda: field_text(reg, "shift").startswith("open"))
            wait_for(reg + "'s paper shown", lambda: field_text(reg, "paper") == "ok")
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
    finally:
        browser.quit()


def main():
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

    folder = tempfile.mkdtemp(prefix="xelo_page_")
    rig = Rig(args, folder)
    ok = False
    try:
        run(args, rig, chromium, chromedriver)
        ok = True
    finally:
        rig.stop()
        if ok:
            shutil.rmtree(folder, ignore_errors=True)
        else:
            print("kept for a look: " + folder, flush=True)
    print("page test passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
