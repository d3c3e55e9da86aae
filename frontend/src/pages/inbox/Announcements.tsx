// Course announcements, each opened below the list with its comments, reactions and files.
import { APIRoutes } from "../../services/apiRoutes";
import { api } from "../../services/runtime";
import { RichText } from "../../ui/RichText";
import { Card } from "../../ui/controls";
import { EmptyState, Loaded } from "../../ui/states";
import { Reactions, useReactions } from "../Reactions";
import { inboxReads, listOf, type Attachment, type CommentSummary, type InboxItem, type Post } from "../inboxData";
import { useServiceRead } from "../serviceRead";
import { Composer } from "./Composer";
import { PostList } from "./PostList";
import { Attachments, OpenRow, byline, countText, inboxLink, markChanged, useMarkReadWhenShown } from "./parts";

function AnnouncementView({ item }: { item: InboxItem }) {
  const comments = useServiceRead<{ comments?: Post[] }>(inboxReads.announcementComments(item.id));
  const files = useServiceRead<{ attachments?: Attachment[] }>(inboxReads.announcementAttachments(item.id));
  useMarkReadWhenShown(comments.data !== undefined, APIRoutes.markAnnouncementCommentsRead(item.id), "announcement_comment_summaries");
  const commentList = listOf<Post>(comments.data, "comments");
  const reactions = useReactions([
    { kind: "announcement", id: item.id },
    ...commentList.map((comment) => ({ kind: "announcement_comment" as const, id: comment.id })),
  ]);
  return (
    <Card title={item.title || "Announcement"}>
      <p className="small muted">{byline(item)}</p>
      <RichText markdown={item.body ?? ""} />
      <Reactions item={{ kind: "announcement", id: item.id }} state={reactions} />
      <Loaded load={files} what="the attached files">
        {(answer) => (listOf<Attachment>(answer, "attachments").length > 0 ? <Attachments files={listOf<Attachment>(answer, "attachments")} /> : null)}
      </Loaded>
      <h3>Comments</h3>
      <Loaded load={comments} what="the comments">
        {(answer) => (
          <PostList
            posts={listOf<Post>(answer, "comments")}
            label="Comments on this announcement"
            empty="No comments yet"
            kind="announcement_comment"
            reactions={reactions}
          />
        )}
      </Loaded>
      <Composer
        label="Add a comment"
        action="Post comment"
        onSend={async (text) => {
          await api(APIRoutes.announcementComments(item.id), { method: "POST", body: { body: text } });
          markChanged(`announcement_comments:${item.id}`, "announcement_comment_summaries");
        }}
      />
    </Card>
  );
}

export function Announcements({ selected }: { selected: string }) {
  const load = useServiceRead<unknown>(inboxReads.announcements());
  const summaries = useServiceRead<unknown>(inboxReads.announcementSummaries());
  return (
    <Loaded load={load} what="the announcements">
      {(answer) => {
        const items = listOf<InboxItem>(answer, "items").filter((item) => item.kind === "announcement");
        if (items.length === 0) return <EmptyState title="No announcements">Your lecturers' announcements appear here.</EmptyState>;
        const unread = new Map(listOf<CommentSummary>(summaries.data, "summaries").map((s) => [s.announcement_id, s.unread_comments ?? 0]));
        const open = items.find((item) => item.id === selected);
        return (
          <div className="stack">
            <Card title="Announcements">
              <ul className="list" aria-label="Announcements">
                {items.map((item) => (
                  <OpenRow
                    key={item.id}
                    to={inboxLink({ tab: "announcements", announcement: item.id })}
                    open={item.id === selected}
                    title={item.title || "Announcement"}
                    detail={byline(item)}
                    badge={countText(unread.get(item.id) ?? 0, "new comment")}
                  />
                ))}
              </ul>
            </Card>
            {open && <AnnouncementView key={open.id} item={open} />}
          </div>
        );
      }}
    </Loaded>
  );
}
