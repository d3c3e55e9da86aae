// One assessment seen from its course: the core's stored copy when it has one, else the course's own
// list from the service, with the way back to the course.
import { Link, useSearchParams } from "react-router";
import * as core from "../services/core";
import { useLoad } from "../hooks/useLoad";
import { useMinuteClock } from "../hooks/useMinuteClock";
import { Card } from "../ui/controls";
import { EmptyState, Loaded, Spinner } from "../ui/states";
import { Details } from "./AssessmentView";
import { courseReads } from "./courseData";
import { CourseTrail } from "./listParts";
import { useServiceRead } from "./serviceRead";

export default function CourseAssessment() {
  const [params] = useSearchParams();
  const id = params.get("id") ?? "";
  const code = params.get("code") ?? "";
  const now = useMinuteClock();
  const local = useLoad(() => core.getLocalAssessment(id), [id], "assessments");
  const listed = useServiceRead<{ assessments?: core.LocalAssessment[] }>(courseReads.assessments(code));
  const courseLink = `/courses/view?code=${encodeURIComponent(code)}`;
  const trail = <CourseTrail code={code} section="assessments" />;
  // The stored copy is the fuller one; the course's list answers for an assessment the core has not stored.
  const fromCourse = listed.data?.assessments?.find((entry) => entry.id === id);
  const load = local.data || !fromCourse ? local : { ...local, data: { ...fromCourse, course_code: code } };
  return (
    <div className="page">
      <Loaded load={load} what="this assessment">
        {(assessment) =>
          assessment ? (
            <Details assessment={{ course_code: code, ...assessment }} now={now} trail={trail} />
          ) : listed.loading ? (
            <Spinner label="Loading this assessment" />
          ) : (
            <Card>
              <EmptyState title="Assessment not found">
                It may not be published yet. See <Link to={`${courseLink}&section=assessments`}>the course's assessments</Link>.
              </EmptyState>
            </Card>
          )
        }
      </Loaded>
    </div>
  );
}
