// A stand-in for the web view's MediaRecorder, as the exam's recorders drive it: MP4 only, started and
// stopped by them; at its stop it hands over `lastPiece` when there is one, then says it stopped.
export interface MadeRecorder {
  readonly stream: unknown;
  state: string;
}

export function fakeMediaRecorder(made: MadeRecorder[], lastPiece: () => Blob | null = () => null) {
  return class FakeMediaRecorder extends EventTarget implements MadeRecorder {
    static isTypeSupported = (type: string) => type === "video/mp4" || type === "audio/mp4";
    state = "inactive";

    constructor(readonly stream: unknown) {
      super();
      made.push(this);
    }

    start() {
      this.state = "recording";
    }

    stop() {
      this.state = "inactive";
      const piece = lastPiece();
      queueMicrotask(() => {
        if (piece) this.dispatchEvent(Object.assign(new Event("dataavailable"), { data: piece }));
        this.dispatchEvent(new Event("stop"));
      });
    }
  };
}
