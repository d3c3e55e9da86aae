// The network state in a badge, for the header and the exam's bar alike.
import { useShownQuality } from "../hooks/useNetworkState";
import { Badge } from "./controls";

const NETWORK_TEXT: Record<ReturnType<typeof useShownQuality>, { text: string; tone: "success" | "warning" | "error" }> = {
  online: { text: "Online", tone: "success" },
  unstable: { text: "Unstable connection", tone: "warning" },
  offline: { text: "Offline", tone: "error" },
};

export function NetworkIndicator() {
  const shown = NETWORK_TEXT[useShownQuality()];
  return (
    <span aria-live="polite">
      <Badge tone={shown.tone}>
        <span className="dot" aria-hidden="true" />
        {shown.text}
      </Badge>
    </span>
  );
}
