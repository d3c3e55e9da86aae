// The video room is announced here before it opens to students.
import { Card } from "../ui/controls";

export default function Room() {
  return (
    <div className="page">
      <div className="page-header">
        <h1>Room</h1>
        <p className="muted">Live classes and office hours, coming soon.</p>
      </div>
      <Card title="Video rooms are on their way">
        <p>
          Soon you will join your lecturer's live classes and office hours from here, with the same camera and microphone
          you set up for exams. Nothing to do yet: when your course opens a room, it will appear on this page.
        </p>
      </Card>
    </div>
  );
}
