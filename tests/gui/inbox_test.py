"""The inbox in the real window, against the local service.

    inbox_test.py --app ovaro-student-test --service devservice --auth-base URL --axe axe.min.js --artefacts DIR

The demo student reads an announcement, answers in a conversation and opens a notice; each tab's picture is
kept in the artefacts folder and axe-core runs inside the web view on it.
"""
import json
import sys
import unittest

import pages_test
from harness import parse_page_test_options, wait_for
from pages_test import ORIGIN
from pages_two_test import CalmPollCase

REPLY = "Thank you, that makes the mark clear."


class InboxTest(CalmPollCase):

    def unread_beside_inbox(self):
        # The figure shown; the words after it are for a screen reader.
        return self.driver.execute("const c = document.querySelector('.app-nav .nav-count'); return c ? c.firstChild.textContent : ''")

    def wait_unread(self, figure):
        wait_for(lambda: self.unread_beside_inbox() == figure, timeout=60, interval=0.5,
                 what=f"{figure!r} unread beside Inbox (shows {self.unread_beside_inbox()!r})")

    def posts(self, path):
        return [(r["status"], json.loads(r["body"]) if r["body"] else None)
                for r in self.service_requests(path) if r["method"] in ("POST", "PUT")]

    def test_the_demo_student_reads_answers_and_opens_a_notice(self):
        self.sign_in_to_dashboard()
        # Two notices and the lecturer's message are unread.
        self.wait_unread("3")

        self.check_route("/inbox", "inbox-announcements", ("Midterm is open", "Welcome to CS102", "Mr. Kwame Mensah"))
        self.assertEqual(self.driver.execute("return document.querySelector('.tabs [aria-current=page]').textContent"),
                         "Announcements")
        self.driver.click("a[href*='announcement=ann_bio101_midterm']")
        self.wait_text("Will the midterm include week 6?")
        self.check_route("/inbox?tab=announcements&announcement=ann_bio101_midterm", "inbox-announcement",
                         ("check your computer on the Ready page", "bio101-week1.pdf", "Yes, up to and including week 6."))
        wait_for(lambda: self.posts("/api/announcements/ann_bio101_midterm/comments/mark-read"), timeout=30,
                 interval=0.5, what="the announcement's comments to be marked read")

        # A like on the announcement reaches the service, and the button counts the student in.
        like = "[role=group][aria-label=Reactions] button[data-reaction='👍']"
        wait_for(lambda: self.driver.execute(f"return document.querySelector(\"{like}\").textContent") == "Like 1",
                 timeout=30, interval=0.5, what="the seeded like on the announcement")
        self.driver.click(like)
        wait_for(lambda: self.posts("/api/inbox/reactions") == [(200, {"item_type": "announcement", "item_id": "ann_bio101_midterm",
                                                                        "emoji": "👍", "reacted": True})],
                 timeout=30, interval=0.5, what="the reaction at the service")
        wait_for(lambda: self.driver.execute(f"const b = document.querySelector(\"{like}\");"
                                             "return [b.textContent, b.getAttribute('aria-pressed')]") == ["Like 2", "true"],
                 timeout=30, interval=0.5, what="the like to count the student")
        self.keep_picture("inbox-announcement-reacted")

        # The conversation opens from its link with the text the address carries ready to send.
        self.check_route("/inbox?tab=messages", "inbox-messages", ("Question about the quiz grade", "1 unread"))
        self.driver.go(ORIGIN + "/inbox?tab=messages&thread=thr_demo_bio&text=" + REPLY.replace(" ", "%20"))
        self.wait_text("DNA is mostly found in the nucleus")
        # The text can show in the conversation list before the conversation itself is drawn: wait for it.
        authors = ("return [...document.querySelectorAll(\"[aria-label='Messages in this conversation'] .item-title\")]"
                   ".map(t => t.textContent)")
        wait_for(lambda: self.driver.execute(authors) == ["Amara Okafor", "Dr. Ngozi Adeyemi"], timeout=30,
                 interval=0.5, what=f"the conversation's messages (shows {self.driver.execute(authors)})")
        self.assertEqual(self.driver.execute("return document.querySelector('textarea[name=text]').value"), REPLY)
        # Read on screen: the lecturer's message no longer counts.
        self.wait_unread("2")
        # The reply carries a file: it goes up through its signed address before the message is sent.
        notes = self.home.path("reading-notes.txt")
        with open(notes, "w") as f:
            f.write("Nucleus: holds most of the DNA.\n")
        self.driver.type("input[name=files]", notes)
        self.driver.click("form button[type=submit]")
        wait_for(lambda: self.driver.execute(
            "return document.querySelector(\"[aria-label='Messages in this conversation']\").textContent")
            .count(REPLY) == 1, timeout=60, interval=0.5, what="the sent message in the conversation")
        self.wait_text("reading-notes.txt")
        sent = self.posts("/api/messages/threads/thr_demo_bio/messages")
        self.assertEqual([(status, body["body"], [a["file_name"] for a in body["attachments"]]) for status, body in sent],
                         [(201, REPLY, ["reading-notes.txt"])])
        key = sent[0][1]["attachments"][0]["storage_key"]
        self.assertTrue(key.startswith("messages/usr_student_demo/"), key)
        self.assertEqual([r["status"] for r in self.service_requests("/objects/" + key) if r["method"] == "PUT"], [200])
        self.assertEqual(self.driver.execute("return document.querySelector('textarea[name=text]').value"), "")
        self.check_route("/inbox?tab=messages&thread=thr_demo_bio", "inbox-thread", (REPLY, "Send reply"))

        # A first message begun beside the open conversation: each form's label names its own text box and a
        # click on it puts the cursor there, not in the other form's.
        self.driver.execute("[...document.querySelectorAll('button')].find(b => b.textContent === 'New message').click()")
        wait_for(lambda: self.driver.execute("return document.querySelectorAll('form textarea').length") == 2,
                 timeout=60, interval=0.5, what="the first message's form beside the reply's")
        cursor_after_label_click = (
            "const form = [...document.querySelectorAll('form')].filter(f => f.querySelector('textarea'))[arguments[0]];"
            "[...form.querySelectorAll('label')].find(l => l.textContent === arguments[1]).click();"
            "return document.activeElement === form.querySelector('textarea')")
        for form, label, which in ((0, "Your message", "the first message's"), (1, "Your reply", "the reply's")):
            self.assertTrue(self.driver.execute(cursor_after_label_click, form, label), f"the cursor in {which} box after a click on its label")
        self.keep_picture("inbox-thread-and-new-message")

        # A notice this computer keeps (an exam sent once the network came back) sits with the institution's.
        self.driver.execute("localStorage.setItem('kivo.device-notices', JSON.stringify([{id: 'submission-sent:att_x',"
                            " kind: 'submission_sent', title: 'Biology Midterm Examination', course: 'BIO101',"
                            " at: new Date().toISOString()}]))")
        self.check_route("/inbox?tab=notices", "inbox-notices",
                         ("Biology Midterm Examination", "Library opening hours", "Proctored examinations this semester"))
        self.assertEqual(self.driver.execute("return [...document.querySelectorAll('.list .item-title')].map(t => t.textContent)"),
                         ["Biology Midterm Examination", "Library opening hours", "Proctored examinations this semester"])
        self.driver.click("[aria-label=Notices] li:nth-child(2) summary")
        self.wait_text("open from 8 am to 10 pm")
        wait_for(lambda: self.posts("/api/institution/inbox/items/notice/ntc_library/state") == [(200, {"read": True})],
                 timeout=30, interval=0.5, what="the notice's read state at the service")
        self.wait_unread("1")
        self.keep_picture("inbox-notice-open")

        # With the service gone, the tabs read before still show what they had.
        self.service.stop()
        for route, marker in (("/inbox?tab=messages", "Question about the quiz grade"),
                              ("/inbox?tab=announcements&announcement=ann_bio101_midterm", "Will the midterm include week 6?")):
            self.driver.go(ORIGIN + route)
            self.wait_text(marker)
        self.keep_picture("inbox-service-stopped")

    def test_a_new_conversation_opens_from_its_address(self):
        self.sign_in_to_dashboard()
        # A lecturer on the course's people list links to a first message to them.
        self.driver.go(ORIGIN + "/courses/view?code=CS102&section=people")
        self.wait_text("Kwame Mensah")
        self.driver.click("a[href='/inbox?tab=messages&to=usr_instructor_cs']")
        self.wait_text("New message to Mr. Kwame Mensah")

        # An address with "to" and "text" opens the first message with the text ready to send.
        question = "May I come to office hours on Friday?"
        self.check_route("/inbox?to=usr_instructor_cs&text=" + question.replace(" ", "%20").replace("?", "%3F"),
                         "inbox-new-conversation", ("New message to Mr. Kwame Mensah", "Conversations"))
        self.assertEqual(self.driver.execute("return document.querySelector('textarea[name=text]').value"), question)
        self.driver.type("input[name=subject]", "Office hours")
        self.driver.click("form button[type=submit]")
        wait_for(lambda: "thread=thr_" in self.path(), timeout=60, interval=0.5,
                 what=f"the new conversation to open (shows {self.path()})")
        self.wait_text("Office hours")
        wait_for(lambda: question in self.driver.execute(
            "const list = document.querySelector(\"[aria-label='Messages in this conversation']\");"
            "return list ? list.textContent : ''"), timeout=60, interval=0.5, what="the first message in the conversation")
        started = self.posts("/api/messages/threads")
        self.assertEqual(started, [(201, {"recipient_id": "usr_instructor_cs", "subject": "Office hours", "body": question})])


class DarkInboxTest(CalmPollCase):
    THEME = "Adwaita:dark"

    def test_the_inbox_follows_a_dark_desktop(self):
        self.sign_in_to_dashboard()
        self.check_route("/inbox?tab=announcements&announcement=ann_bio101_midterm", "dark-inbox-announcement",
                         ("Yes, up to and including week 6.", "bio101-week1.pdf"))


if __name__ == "__main__":
    pages_test.OPTIONS, rest = parse_page_test_options()
    unittest.main(argv=[sys.argv[0], *rest])
