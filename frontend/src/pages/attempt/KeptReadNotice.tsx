// Said over a view that holds work when a read of it failed and what it showed stays: calm, and in a
// corner, so that it covers neither the questions nor the exam's own bar.
import { Notice } from "../../ui/controls";
import "./keptReadNotice.css";

export function KeptReadNotice() {
  return (
    <div className="kept-read-notice">
      <Notice tone="info">This page could not be brought up to date just now. Your work goes on; it is tried again shortly.</Notice>
    </div>
  );
}
