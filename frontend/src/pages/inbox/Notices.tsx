// Notices from the institution and from this computer.
import { useState } from "react";
import { formatDateTime } from "../../format/dates";
import { APIRoutes } from "../../services/apiRoutes";
import { api } from "../../services/runtime";
import { readDeviceNotices } from "../../services/storage";
import { RichText } from "../../ui/RichText";
import { Badge, Card } from "../../ui/controls";
import { EmptyState, Loaded } from "../../ui/states";
import { inboxReads, listOf, noticeRows, type InboxItem } from "../inboxData";
import { useServiceRead } from "../serviceRead";
import { markChanged } from "./parts";

export function Notices({ selected }: { selected: string }) {
  const load = useServiceRead<unknown>(inboxReads.notices());
  const [readHere, setReadHere] = useState<ReadonlySet<string>>(new Set());
  const open = (id: string, fromDevice: boolean, read: boolean) => {
    if (fromDevice || read) return;
    setReadHere((previous) => new Set([...previous, id]));
    api(APIRoutes.inboxItemState("notice", id), { method: "PUT", body: { read: true } }).then(() => markChanged("inbox_messages", "inbox_item_states"), () => undefined);
  };
  return (
    <Card title="Notices">
      <Loaded load={load} what="your notices">
        {(answer) => {
          const rows = noticeRows(listOf<InboxItem>(answer, "items"), readDeviceNotices(), readHere);
          if (rows.length === 0) return <EmptyState title="No notices">Notices from your institution and this computer appear here.</EmptyState>;
          return (
            <ul className="list" aria-label="Notices">
              {rows.map((row) => (
                <li key={row.id} className={row.id === selected ? "selected" : undefined}>
                  <details open={row.id === selected} onToggle={(event) => (event.currentTarget.open ? open(row.id, row.fromDevice, row.read) : undefined)}>
                    <summary>
                      <span className="item-title">{row.title}</span>{" "}
                      <span className="small muted">
                        {row.from} · {formatDateTime(row.at)}
                      </span>{" "}
                      {!row.read && <Badge tone="info">New</Badge>}
                    </summary>
                    {row.body ? <RichText markdown={row.body} /> : null}
                  </details>
                </li>
              ))}
            </ul>
          );
        }}
      </Loaded>
    </Card>
  );
}
