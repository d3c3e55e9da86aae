// The student's own account: who is signed in and the profile the institution keeps.
import { useSession } from "../../hooks/useSession";
import { formatDate } from "../../format/dates";
import { useLoad } from "../../hooks/useLoad";
import { APIRoutes } from "../../services/apiRoutes";
import { cachedApi } from "../../services/runtime";
import { Button, Card } from "../../ui/controls";
import { Loaded } from "../../ui/states";
import { SettingsFrame } from "./SettingsFrame";

interface Profile {
  student_number?: string;
  programme?: string;
  level?: string;
  phone?: string;
  joined_at?: string;
  institution?: { name?: string };
}

export default function Account() {
  const { session, signOut } = useSession();
  const userId = session?.user.id ?? "";
  const load = useLoad(() => cachedApi<Profile>("student_profile", APIRoutes.studentProfile(userId)), [userId], "student_profile");
  if (!session) return null;
  return (
    <SettingsFrame title="Account">
      <Card title="Signed in as">
        <dl className="definition">
          <dt>Name</dt>
          <dd>{session.user.name || "—"}</dd>
          <dt>E-mail</dt>
          <dd>{session.user.email}</dd>
          <dt>Identity</dt>
          <dd>{session.user.kyc_status === "verified" ? "Verified" : "Not verified"}</dd>
        </dl>
        <div className="row">
          <Button onClick={() => void signOut()}>Sign out</Button>
        </div>
      </Card>
      <Card title="Student profile">
        <Loaded load={load} what="your profile">
          {(profile) => (
            <dl className="definition">
              <dt>Institution</dt>
              <dd>{profile.institution?.name ?? "—"}</dd>
              <dt>Student number</dt>
              <dd>{profile.student_number ?? "—"}</dd>
              <dt>Programme</dt>
              <dd>{profile.programme ?? "—"}</dd>
              <dt>Level</dt>
              <dd>{profile.level ?? "—"}</dd>
              <dt>Phone</dt>
              <dd>{profile.phone ?? "—"}</dd>
              <dt>Member since</dt>
              <dd>{formatDate(profile.joined_at)}</dd>
            </dl>
          )}
        </Loaded>
      </Card>
    </SettingsFrame>
  );
}
