// A dialog that tells the student one thing that happened, read out as it opens, and closes with OK.
import { Button } from "../ui/controls";
import { Dialog } from "../ui/overlays";

export function ToldDialog({ title, text, onClose }: { title: string; text: string; onClose: () => void }) {
  return (
    <Dialog title={title} onClose={onClose}>
      <p role="alert">{text}</p>
      <div className="row">
        <span className="spacer" />
        <Button variant="primary" onClick={onClose}>
          OK
        </Button>
      </div>
    </Dialog>
  );
}
