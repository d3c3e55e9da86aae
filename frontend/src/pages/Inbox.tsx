// The student's inbox: course announcements with their comments and files, message threads with the
// lecturers, and notices from the institution and from this computer (the "tab" query names the view).
import { Link, useSearchParams } from "react-router";
import { INBOX_TABS, inboxTab } from "./inboxData";
import { Announcements } from "./inbox/Announcements";
import { Messages } from "./inbox/Messages";
import { Notices } from "./inbox/Notices";
import { inboxLink } from "./inbox/parts";

export default function Inbox() {
  const [params] = useSearchParams();
  const tab = inboxTab(params);
  return (
    <div className="page">
      <div className="page-header">
        <h1>Inbox</h1>
        <p className="muted">Announcements from your courses, your conversations with lecturers, and notices.</p>
      </div>
      <nav className="tabs" aria-label="Inbox sections">
        {INBOX_TABS.map((entry) => (
          <Link key={entry.id} to={inboxLink({ tab: entry.id })} aria-current={entry.id === tab ? "page" : undefined}>
            {entry.label}
          </Link>
        ))}
      </nav>
      {tab === "announcements" && <Announcements selected={params.get("announcement") ?? ""} />}
      {tab === "messages" && (
        <Messages selected={params.get("thread") ?? ""} to={params.get("to") ?? ""} initialText={params.get("text") ?? ""} />
      )}
      {tab === "notices" && <Notices selected={params.get("notice") ?? ""} />}
    </div>
  );
}
