// The sidebar's version line: the running version and, when one is ready, the update to install.
import { useUpdateStatus } from "../hooks/useUpdateStatus";
import { Button } from "../ui/controls";

export function VersionLine() {
  const { version, status, installing, install } = useUpdateStatus();
  return (
    <>
      <span className="muted">Version {version ?? "…"}</span>
      {status.update_available && (
        <Button size="small" variant="primary" disabled={installing} onClick={() => void install()}>
          {installing ? "Installing…" : `Install ${status.latest_version ?? "update"}`}
        </Button>
      )}
    </>
  );
}
