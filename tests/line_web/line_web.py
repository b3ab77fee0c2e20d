"""The line dashboard's test support: a database of its own in a scratch PostgreSQL cluster
(tests/line/postgres.sh), the real borvane-line serving it, records posted through the API
as a station posts them, and headless Chromium driven through chromium-driver.

Everything talks to 127.0.0.1 or the cluster's Unix socket, and every wait is bounded."""

import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import uuid
from datetime import datetime, timedelta, timezone

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
POSTGRES_SH = os.path.join(ROOT, "tests", "line", "postgres.sh")
WAIT_S = 15


def run(args, timeout=60, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, timeout=timeout, **kw)


class Cluster:
    """A scratch cluster kept in the folder state: one that the test fixture started
    (owned=False), or a new one started here and removed by stop()."""

    def __init__(self, state, start=False):
        self.state = state
        self.owned = start
        if start:
            env = dict(os.environ, LINE_PG_OPTIONS="-c fsync=off -c full_page_writes=off")
            run(["sh", POSTGRES_SH, "start", state], timeout=90, env=env)
        with open(os.path.join(state, "conninfo")) as f:
            self.admin = f.read().strip()

    def new_database(self, name):
        run(["psql", self.admin, "-q", "-v", "ON_ERROR_STOP=1",
             "-c", f"DROP DATABASE IF EXISTS {name} WITH (FORCE)",
             "-c", f"CREATE DATABASE {name}"])
        return re.sub(r"dbname=\S+", f"dbname={name}", self.admin)

    def drop_database(self, name):
        subprocess.run(["psql", self.admin, "-q", "-c", f"DROP DATABASE IF EXISTS {name} WITH (FORCE)"],
                       capture_output=True, timeout=60)

    def stop(self):
        if self.owned:
            subprocess.run(["sh", POSTGRES_SH, "stop", self.state], capture_output=True, timeout=90)


def psql(conninfo, sql):
    return run(["psql", conninfo, "-q", "-At", "-v", "ON_ERROR_STOP=1", "-c", sql]).stdout.strip()


class Server:
    """borvane-line serve on 127.0.0.1 and a free port."""

    def __init__(self, binary, conninfo, open_read=True, port=0):
        self.binary, self.conninfo = binary, conninfo
        args = [binary, "serve", "--db", conninfo, "--listen", f"127.0.0.1:{port}"]
        if open_read:
            args.append("--open-read")
        self.log = tempfile.NamedTemporaryFile(prefix="borvane-line-web-", suffix=".log", delete=False)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.url = None
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            m = re.search(r"listening on (http://\S+)", line)
            if m:
                self.url = m.group(1)
                break
        if not self.url:
            self.stop()
            raise RuntimeError("borvane-line did not start: " + open(self.log.name).read())

    def tool(self, *args):
        return run([self.binary, *args, "--db", self.conninfo], timeout=30).stdout.strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.proc.stdout.close()


def add_token(binary, conninfo, role, name):
    return run([binary, role, "add", name, "--db", conninfo], timeout=30).stdout.strip()


def request(url, path, token="", body=None, method=None):
    """(status, headers, parsed JSON body or the raw text)."""
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(url + path, data=data, method=method or ("POST" if data else "GET"))
    if token:
        req.add_header("Authorization", "Bearer " + token)
    if data:
        req.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(req, timeout=30) as res:
            status, headers, raw = res.status, res.headers, res.read()
    except urllib.error.HTTPError as e:
        status, headers, raw = e.code, e.headers, e.read()
    text = raw.decode("utf-8", "replace")
    try:
        return status, headers, json.loads(text)
    except ValueError:
        return status, headers, text


def utc(t):
    return t.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def sha256_of(text):
    return hashlib.sha256(text.encode()).hexdigest()


def record(station, port, started, result="PASS", status=0, status_text="", seconds=31.5,
           seed=None, files=None, operator="Ana Ruiz", loader="LDR 2.1"):
    """A complete wire record, as a station writes it."""
    if files is None:
        files = [{"name": "fw/main.mot", "size": 1048576, "sha256": sha256_of("main firmware")}]
    return {
        "run_id": str(uuid.uuid4()),
        "station": station,
        "port": port,
        "unit": 1,
        "command": "flash",
        "started": utc(started),
        "ended": utc(started + timedelta(seconds=seconds)),
        "host": "bench-" + station,
        "operator": operator,
        "profile_hash": sha256_of("profile")[:16],
        "files": files,
        "loader_version": loader,
        "stamps": {"hardware_id": "0102", "software_id": "0a0b", "time_stamp": None,
                   "seed": seed or uuid.uuid4().hex[:12]},
        "flash_id": "89 7e",
        "result": result,
        "status": status,
        "status_text": status_text,
        "seconds": seconds,
        "bytes": sum(f["size"] for f in files),
        "tool": "borvane 0.1.0",
    }


def post(url, token, records):
    for i in range(0, len(records), 500):
        status, _, body = request(url, "/api/v1/records", token, {"records": records[i:i + 500]})
        if status != 200:
            raise RuntimeError(f"POST /api/v1/records: {status} {body}")


def now():
    return datetime.now(timezone.utc)


def browser(width=1920, height=1080):
    """Headless Chromium through chromium-driver, with a new empty profile."""
    profile = tempfile.mkdtemp(prefix="borvane-line-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--disable-dev-shm-usage", "--user-data-dir=" + profile,
              f"--window-size={width},{height}", "--force-device-scale-factor=1"]:
        opts.add_argument(a)
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=opts)
    driver.set_page_load_timeout(WAIT_S)
    driver.set_script_timeout(WAIT_S)
    driver.set_window_size(width, height)
    driver._borvane_profile = profile
    return driver


def close(driver):
    try:
        driver.quit()
    finally:
        shutil.rmtree(driver._borvane_profile, ignore_errors=True)


def wait(driver, condition, what, timeout=WAIT_S):
    return WebDriverWait(driver, timeout, poll_frequency=0.1).until(
        lambda d: condition(d), message="timed out waiting for " + what)
