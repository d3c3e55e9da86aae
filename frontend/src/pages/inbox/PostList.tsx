// Comments and messages in order, each with its files and reactions.
import { formatDateTime } from "../../format/dates";
import { RichText } from "../../ui/RichText";
import { EmptyState } from "../../ui/states";
import { Reactions, type ReactionState } from "../Reactions";
import type { Post } from "../inboxData";
import type { ReactionKind } from "../reactions";
import { Attachments } from "./parts";

export function PostList({ posts, label, empty, kind, reactions }: {
  posts: Post[];
  label: string;
  empty: string;
  kind: ReactionKind;
  reactions: ReactionState;
}) {
  if (posts.length === 0) return <EmptyState title={empty} />;
  return (
    <ul className="list" aria-label={label}>
      {posts.map((post) => (
        <li key={post.id}>
          <div className="item-main">
            <span className="item-title">{post.author_name || "Someone"}</span>
            <RichText markdown={post.body ?? ""} />
            {(post.attachments ?? []).length > 0 && <Attachments files={post.attachments ?? []} />}
            <span className="small muted">{formatDateTime(post.created_at)}</span>
            <Reactions item={{ kind, id: post.id }} state={reactions} />
          </div>
        </li>
      ))}
    </ul>
  );
}
