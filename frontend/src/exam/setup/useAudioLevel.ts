// The microphone's loudness as the student speaks, 0 to 1, read through an analyser ten times a second.
import { useEffect, useState } from "react";

// Often enough for a bar that follows speech; reading on every frame kept the page drawing 60 times a
// second for as long as the set-up was open.
export const LEVEL_READ_MS = 100;

// Root mean square of the wave around its middle (128), scaled so that speech fills most of the bar.
export function levelOf(samples: Uint8Array): number {
  if (samples.length === 0) return 0;
  let sum = 0;
  for (const sample of samples) {
    const centred = (sample - 128) / 128;
    sum += centred * centred;
  }
  return Math.min(1, Math.sqrt(sum / samples.length) * 4);
}

export function useAudioLevel(stream: MediaStream | null): number {
  const [level, setLevel] = useState(0);
  useEffect(() => {
    if (!stream || typeof AudioContext === "undefined") return;
    const context = new AudioContext();
    const analyser = context.createAnalyser();
    analyser.fftSize = 512;
    const source = context.createMediaStreamSource(stream);
    source.connect(analyser);
    const samples = new Uint8Array(analyser.fftSize);
    const read = () => {
      analyser.getByteTimeDomainData(samples);
      // In twentieths: the view draws again only when the bar visibly moves.
      setLevel(Math.round(levelOf(samples) * 20) / 20);
    };
    // A context made without a click may start suspended.
    void context.resume().catch(() => undefined);
    const timer = setInterval(read, LEVEL_READ_MS);
    return () => {
      clearInterval(timer);
      source.disconnect();
      void context.close().catch(() => undefined);
      setLevel(0);
    };
  }, [stream]);
  return level;
}
