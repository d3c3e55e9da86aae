"""Links in service rich text to the app's own calls, in the real window against the local service.

    call_links_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The addresses the pages' requests go to ("/.fetched/<command>", "/.posted/<command>") answer a request, never
a document: a description's link to one is refused, and the window stays on the page it showed, the same
document with its content, rather than showing the call's answer with no way back.
"""
import json
import sys
import unittest
import urllib.parse

import pages_test
from harness import parse_page_test_options, wait_for
from pages_test import ORIGIN
from pages_two_test import CalmPollCase

ASSESSMENT = "asm_bio101_midterm"
FETCHED = "/.fetched/fetch_rich_text_asset"
POSTED = "/.posted/save_chunk_blob"


class CallLinksTest(CalmPollCase):

    def app_printed(self, line):
        with open(self.driver.log_path, errors="replace") as f:
            return line in f.read()

    def shown(self):
        return self.driver.execute("return [location.href, document.body ? document.body.innerText.slice(0, 300) : '']")

    def test_a_link_to_a_call_of_the_app_leaves_the_window_where_it_was(self):
        args = urllib.parse.quote(json.dumps({"key": "rich-text/probe/figure.png"}), safe="")
        description = ("<p>Read the rules before the exam.</p>"
                       f'<p><a href="{FETCHED}?args={args}">The figure</a></p>'
                       f'<p><a href="{POSTED}">Hand in a piece</a></p>')
        self.service_admin_post("/__admin/assessments", {"id": ASSESSMENT, "description": description})
        self.sign_in_to_dashboard()
        self.wait_for_local_assessments()
        page = f"/assessments/view?id={ASSESSMENT}"
        self.driver.go(ORIGIN + page)
        self.wait_text("Read the rules before the exam.")
        # Lost with the document if the window leaves it.
        self.driver.execute("window.__linkCase = 'the same document'")

        for path in (FETCHED, POSTED):
            self.driver.click(f'.rich-text a[href^="{path}"]')
            # The window's refusal is the sign that the click has been decided; before the fix the window
            # went to the call's answer and printed nothing.
            refused = f"[Window] Refused a navigation to a call of the app: {path}"
            try:
                wait_for(lambda: self.app_printed(refused), timeout=30, interval=0.2, what=f"{refused!r}")
            except AssertionError as error:
                raise AssertionError(f"{error}; the window shows {self.shown()!r}") from None
            self.assertEqual(self.path(), page, path)
            self.assertEqual(self.driver.execute("return window.__linkCase"), "the same document", path)
            self.assertIn("Read the rules before the exam.", self.driver.text(), path)


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
