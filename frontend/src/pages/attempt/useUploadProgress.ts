// The recording upload of an attempt: read at once and every 2,000 ms until it has settled, and at once
// (polling again until it settles) when the header's count or the page's own retry has moved the sending.
import { useEffect, useRef, useState } from "react";
import { announceSendingMoved, useSendingMoved } from "../../hooks/useSyncStatus";
import * as core from "../../services/core";
import { afterGivingBack, createUploadPollStop } from "./afterSubmitState";

export const UPLOAD_POLL_MS = 2_000;

export function useUploadProgress(attemptId: string | null): core.ChunkUploadStatus | null {
  const [uploads, setUploads] = useState<core.ChunkUploadStatus | null>(null);
  const readNow = useRef<(() => void) | null>(null);
  const self = useRef({}).current;
  useSendingMoved(() => readNow.current?.(), self);
  useEffect(() => {
    if (!attemptId) return;
    let active = true;
    let reading = false;
    // A nudge that came while a read was under way: that read may have begun before the move.
    let again = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settled = createUploadPollStop();
    let sentBefore = -1;
    let shown: core.ChunkUploadStatus | null = null;
    const read = async () => {
      reading = true;
      clearTimeout(timer);
      let rest = false;
      try {
        const answer = afterGivingBack(shown, await core.getChunkUploadStatus(attemptId));
        if (!active) return;
        shown = answer;
        setUploads(answer);
        // The header counts the same pieces: it reads them again as soon as the page sees more sent.
        const sent = answer.videoUploaded + answer.audioUploaded;
        if (sentBefore >= 0 && sent !== sentBefore) announceSendingMoved(self);
        sentBefore = sent;
        // Settled, the poll rests until it is told the sending moved (a piece put back in line, say).
        rest = settled(answer);
      } catch (reason) {
        console.error("[AfterSubmit] Could not read the recording upload:", reason instanceof Error ? reason.message : reason);
      } finally {
        reading = false;
      }
      if (!active) return;
      if (again) {
        again = false;
        return void read();
      }
      if (!rest) timer = setTimeout(() => void read(), UPLOAD_POLL_MS);
    };
    readNow.current = () => {
      if (!active) return;
      if (reading) again = true;
      else void read();
    };
    void read();
    return () => {
      active = false;
      readNow.current = null;
      clearTimeout(timer);
    };
  }, [attemptId, self]);
  return uploads;
}
