// The recording upload of an attempt: read at once and every 2,000 ms until it has settled.
import { useEffect, useState } from "react";
import * as core from "../../services/core";
import { createUploadPollStop } from "./afterSubmitState";

export const UPLOAD_POLL_MS = 2_000;

export function useUploadProgress(attemptId: string | null): core.ChunkUploadStatus | null {
  const [uploads, setUploads] = useState<core.ChunkUploadStatus | null>(null);
  useEffect(() => {
    if (!attemptId) return;
    let active = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settled = createUploadPollStop();
    const read = async () => {
      try {
        const answer = await core.getChunkUploadStatus(attemptId);
        if (!active) return;
        setUploads(answer);
        if (settled(answer)) return;
      } catch (reason) {
        console.error("[AfterSubmit] Could not read the recording upload:", reason instanceof Error ? reason.message : reason);
      }
      if (active) timer = setTimeout(() => void read(), UPLOAD_POLL_MS);
    };
    void read();
    return () => {
      active = false;
      clearTimeout(timer);
    };
  }, [attemptId]);
  return uploads;
}
