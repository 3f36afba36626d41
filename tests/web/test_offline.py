"""Once loaded, the page sends nothing anywhere and needs no network: every request it makes
after loading is counted at the server (there must be none), a request to another address is
refused by the page's own policy, and with the server gone the page still opens and works."""

from conftest import RUNS, Page, assert_same_pixels, batch_result


def wait_for_service_worker(page):
    # The first load installs the service worker, which then takes the page over.
    return page.driver.execute_async_script(
        """const done = arguments[arguments.length - 1];
           navigator.serviceWorker.ready.then(() => {
               if (navigator.serviceWorker.controller) done(true);
               else navigator.serviceWorker.addEventListener('controllerchange',
                                                             () => done(true), {once: true});
           });""")


def test_nothing_leaves_the_page_and_it_works_offline(browser, site, pictures, downloads,
                                                        tmp_path):
    page = Page(browser, site)
    page.load()
    assert wait_for_service_worker(page)
    loaded = len(site.requests)
    assert loaded > 0

    # A whole session: open, both kinds of operation, undo, download.
    assert page.choose_file(pictures["photo"])["name"] == "quillet-opened"
    page.set_outline(40, True)
    page.press("outline")
    page.press("closing")
    page.undo()
    page.expect("quillet-saved")
    page.driver.find_element("id", "save").click()
    saved = downloads / page.await_event()["detail"]["name"]
    page.wait(lambda d: saved.exists() and not any(downloads.glob("*.crdownload")))
    assert site.requests[loaded:] == []

    # Anything the page's scripts might send elsewhere is stopped before it leaves.
    blocked = page.driver.execute_async_script(
        """const done = arguments[arguments.length - 1];
           const reported = new Promise((resolve) => document.addEventListener(
               'securitypolicyviolation', (e) => resolve(e.effectiveDirective), {once: true}));
           const sent = fetch('http://127.0.0.2:9/').then(() => 'sent', () => 'refused');
           Promise.all([reported, sent]).then(done);""")
    assert blocked == ["connect-src", "refused"]
    resources = page.driver.execute_script(
        "return performance.getEntriesByType('resource').map((e) => e.name)")
    assert all(url.startswith(site.url) for url in resources), resources

    # Offline: the server is gone; the page comes back from the service worker and still works.
    site.stop()
    page.load()
    assert page.engine() == "simd"
    assert page.choose_file(pictures["alpha"])["name"] == "quillet-opened"
    operations, threshold, gauss = RUNS[4]
    page.set_outline(threshold, gauss)
    for op in operations:
        page.press(op)
    assert_same_pixels(page.shown(),
                       batch_result(pictures["alpha"], operations, threshold, gauss, tmp_path),
                       "offline run")
