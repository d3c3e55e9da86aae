// Identity enrolment: a photo of the ID card and a reference selfie, both taken with the camera.
import { useEffect, useState } from "react";
import { Link, useNavigate, useSearchParams } from "react-router";
import { useSession } from "../hooks/useSession";
import * as core from "../services/core";
import { useLatest } from "../hooks/useLatest";
import { APIRoutes } from "../services/apiRoutes";
import { readBoundedJson } from "../services/boundedReply";
import { api, fetchWithCredentials } from "../services/runtime";
import { Button, Notice } from "../ui/controls";
import { Spinner } from "../ui/states";
import { AuthFrame } from "./AuthFrame";
import { KycCamera } from "./KycCamera";
import { afterEnrolmentPath, enrolmentVerified, KYC_POLL_MS, verifiedSession } from "./kycFlow";

type Step = "idCard" | "referenceSelfie" | "review";

const STEP_TEXT: Record<Exclude<Step, "review">, { title: string; intro: string; facing: "environment" | "user" }> = {
  idCard: { title: "Photo of your ID card", intro: "Hold your ID card up to the camera so that your name and photo are sharp.", facing: "environment" },
  referenceSelfie: { title: "Your selfie", intro: "Look straight into the camera in good light, with nothing covering your face.", facing: "user" },
};

// Said before the camera light comes on: what the camera is for, and where the photos go.
export const CAMERA_REASON =
  "This page turns your camera on to take the two photos. They are sent to your institution, and proctored exams compare the person at the camera with them.";

export default function KycVerification() {
  const { session, loading, store, signOut } = useSession();
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const [step, setStep] = useState<Step>("idCard");
  const [photos, setPhotos] = useState<Partial<Record<Step, Blob>>>({});
  const [state, setState] = useState<"idle" | "sending" | "review" | "error">("idle");
  const [cameraRound, setCameraRound] = useState(0);
  const [error, setError] = useState<string | null>(null);

  async function finish() {
    const verified = await verifiedSession(core);
    if (!verified) {
      await signOut();
      return;
    }
    await store(verified);
    navigate(afterEnrolmentPath(params.get("callbackUrl")), { replace: true });
  }
  const latestFinish = useLatest(finish);

  // Under review the status is read again every 15 s until the service has decided.
  useEffect(() => {
    if (state !== "review" || !session) return;
    const timer = setInterval(() => {
      api<{ kyc_status?: string }>(APIRoutes.kycStatus(session.user.id)).then(
        (answer) => answer.kyc_status === "verified" && void latestFinish.current(),
        (reason: unknown) => console.error("[kyc] status failed:", reason instanceof Error ? reason.message : reason),
      );
    }, KYC_POLL_MS);
    return () => clearInterval(timer);
  }, [state, session, latestFinish]);

  if (loading) return <Spinner label="Opening" />;
  if (!session) {
    return (
      <AuthFrame title="Verify your identity">
        <Notice tone="warning">Please sign in first.</Notice>
        <Link className="button primary" to="/login?callbackUrl=%2Fkyc-verification">
          Sign in
        </Link>
      </AuthFrame>
    );
  }

  if (session.user.kyc_status === "verified") {
    return (
      <AuthFrame title="Your identity is verified" intro="There is nothing more to do here.">
        <Link className="button primary" to={afterEnrolmentPath(params.get("callbackUrl"))}>
          Continue
        </Link>
      </AuthFrame>
    );
  }

  async function send() {
    if (!session || !photos.idCard || !photos.referenceSelfie) return;
    setState("sending");
    setError(null);
    const form = new FormData();
    form.append("idCard", photos.idCard, "id-card.jpg");
    form.append("referenceSelfie", photos.referenceSelfie, "selfie.jpg");
    form.append("expectedName", session.user.name);
    try {
      const response = await fetchWithCredentials(APIRoutes.kycVerify(session.user.id), { method: "POST", body: form });
      const body: unknown = await readBoundedJson(response).catch(() => null);
      if (enrolmentVerified(response.status, body)) return void (await finish());
      if (response.ok) return setState("review");
      const message = (body as { error?: unknown } | null)?.error;
      setError(typeof message === "string" ? message : "We couldn't send your photos. Please try again.");
      setState("error");
    } catch {
      setError("We couldn't reach the service. Check your connection and try again.");
      setState("error");
    }
  }

  if (state === "review") {
    return (
      <AuthFrame title="We're checking your photos" intro="This usually takes a few minutes. You can keep this window open; we'll continue as soon as your identity is confirmed.">
        <Spinner label="Waiting for the review" />
      </AuthFrame>
    );
  }

  if (step === "review") {
    return (
      <AuthFrame title="Send your photos" intro={`We'll compare your ID card with your selfie and the name ${session.user.name}.`}>
        {error && <Notice tone="error">{error}</Notice>}
        <div className="row">
          <Button onClick={() => setStep("idCard")}>Retake photos</Button>
          <span className="spacer" />
          <Button variant="primary" disabled={state === "sending"} onClick={() => void send()}>
            {state === "sending" ? "Sending…" : "Send for verification"}
          </Button>
        </div>
      </AuthFrame>
    );
  }

  const text = STEP_TEXT[step];
  return (
    <AuthFrame title={text.title} intro={text.intro}>
      <KycCamera
        key={`${step}-${cameraRound}`}
        onRetry={() => setCameraRound((n) => n + 1)}
        label={step === "idCard" ? "Take photo of ID card" : "Take selfie"}
        onCapture={(blob) => {
          setPhotos((previous) => ({ ...previous, [step]: blob }));
          setStep(step === "idCard" ? "referenceSelfie" : "review");
        }}
      >
        <p className="small muted">Step {step === "idCard" ? 1 : 2} of 2</p>
        <p className="small">{CAMERA_REASON}</p>
      </KycCamera>
      <Button className="link-button" onClick={() => void signOut()}>
        Sign out
      </Button>
    </AuthFrame>
  );
}
