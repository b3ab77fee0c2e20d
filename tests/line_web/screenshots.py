#!/usr/bin/env python3
"""Saves the line dashboard as PNGs: the page at 1920x1080 (and the same at half the
pixels) and at 1366x768 (its top and its failure chart and latest handsets), one
handset's record, and the lost-server state. Started by scripts/line-screenshots.sh.

    screenshots.py SERVER_BINARY OUT_DIR"""

import os
import sys
import tempfile

from selenium.webdriver.common.by import By

import demo_line
import line_web as lw


def viewport(driver, width, height, scale=1):
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": False})


def settle(driver):
    lw.wait(driver, lambda d: d.execute_script(
        "return document.querySelectorAll('#tiles .tile').length > 0 && "
        "document.querySelectorAll('#latest tbody tr').length > 0;"), "the first render")


def main():
    binary, out = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(out, exist_ok=True)
    state = tempfile.mkdtemp(prefix="borvane-line-shots-")
    cluster = lw.Cluster(state, start=True)
    server = driver = None
    try:
        conninfo = cluster.new_database("shots")
        server = lw.Server(binary, conninfo)
        demo_line.post_all(server, binary, conninfo, demo_line.records(600))
        driver = lw.browser()
        viewport(driver, 1920, 1080)
        driver.get(server.url + "/")
        settle(driver)
        driver.save_screenshot(os.path.join(out, "dashboard-1920x1080.png"))
        # The same at half the pixels, small enough to keep in the repository.
        viewport(driver, 1920, 1080, 0.5)
        driver.save_screenshot(os.path.join(out, "dashboard-1920x1080-small.png"))
        viewport(driver, 1366, 768)
        driver.execute_script("window.scrollTo(0, 0);")
        driver.save_screenshot(os.path.join(out, "dashboard-1366x768.png"))
        # Further down at 1366x768: the failure chart and the latest handsets.
        driver.execute_script("document.getElementById('failures-title').scrollIntoView();")
        driver.save_screenshot(os.path.join(out, "dashboard-1366x768-lower.png"))
        driver.execute_script("window.scrollTo(0, 0);")
        viewport(driver, 1920, 1080)
        rows = driver.find_elements(By.CSS_SELECTOR, "#latest tbody button.open")
        rows[0].click()
        lw.wait(driver, lambda d: d.find_element(By.ID, "detail-backdrop").is_displayed(), "the drill-down")
        driver.save_screenshot(os.path.join(out, "drilldown-1920x1080.png"))
        driver.find_element(By.ID, "detail-close").click()
        driver.execute_script("window.scrollTo(0, 0);")
        server.stop()
        lw.wait(driver, lambda d: d.find_element(By.ID, "banner").is_displayed(), "the lost-server banner")
        driver.save_screenshot(os.path.join(out, "lost-server-1920x1080.png"))
    finally:
        if driver:
            lw.close(driver)
        if server:
            server.stop()
        cluster.stop()
        os.rmdir(state) if os.path.isdir(state) and not os.listdir(state) else None
    for name in sorted(os.listdir(out)):
        if name.endswith(".png"):
            print(os.path.join(out, name))


if __name__ == "__main__":
    main()
