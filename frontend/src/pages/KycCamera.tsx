// The enrolment's camera: its live preview and the photo taken from it. What the step asks of the student
// (`children`) stands beside the preview with the photo's button under it, so that in the smallest window
// the button shows without scrolling while the preview stays large enough to line up a card or a face.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { useStreamPreview } from "../hooks/useStreamPreview";
import { openDevice } from "../services/deviceTries";
import { Button, Notice } from "../ui/controls";
import "./kyc.css";

interface KycCameraProps {
  onCapture: (blob: Blob) => void;
  onRetry: () => void;
  label: string;
  children?: ReactNode;
}

export function KycCamera({ onCapture, onRetry, label, children }: KycCameraProps) {
  const video = useRef<HTMLVideoElement>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState<MediaStream | null>(null);
  const ready = shown !== null;
  useStreamPreview(video, shown);
  useEffect(() => {
    if (!navigator.mediaDevices) return setError("This computer has no camera we can use.");
    let stream: MediaStream | null = null;
    let current = true;
    openDevice("camera", { video: true, audio: false }).then(
      (opened) => {
        if (!current) return opened.getTracks().forEach((track) => track.stop());
        stream = opened;
        setShown(opened);
      },
      () => current && setError("We couldn't open the camera. Check that a camera is connected, that no other app is using it and that camera access is allowed, then try again."),
    );
    return () => {
      current = false;
      stream?.getTracks().forEach((track) => track.stop());
    };
  }, []);
  function capture() {
    const element = video.current;
    if (!element) return;
    const canvas = document.createElement("canvas");
    canvas.width = element.videoWidth || 1280;
    canvas.height = element.videoHeight || 720;
    canvas.getContext("2d")?.drawImage(element, 0, 0, canvas.width, canvas.height);
    canvas.toBlob((blob) => blob && onCapture(blob), "image/jpeg", 0.92);
  }
  if (error) {
    return (
      <div className="stack">
        {children}
        <Notice tone="error">{error}</Notice>
        <Button onClick={onRetry}>Try the camera again</Button>
      </div>
    );
  }
  return (
    <div className="kyc-camera">
      <video ref={video} className="camera-frame" autoPlay playsInline muted aria-label="Camera preview" />
      <div className="kyc-camera-side">
        {children}
        <Button variant="primary" disabled={!ready} onClick={capture}>
          {label}
        </Button>
      </div>
    </div>
  );
}
