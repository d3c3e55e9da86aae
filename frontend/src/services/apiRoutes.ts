// The service routes the pages call themselves, as full addresses on their base.
import { AUTH_BASE_URL, EXAM_BASE_URL, PROCTORING_BASE_URL } from "./bases";

const segment = encodeURIComponent;

function withQuery(path: string, query: Record<string, string | number | undefined>): string {
  const params = new URLSearchParams();
  for (const [name, value] of Object.entries(query)) if (value !== undefined) params.set(name, String(value));
  const text = params.toString();
  return text ? `${path}?${text}` : path;
}

const exam = (path: string) => EXAM_BASE_URL + path;
const auth = (path: string) => AUTH_BASE_URL + path;

export const APIRoutes = {
  // exam base
  enrolledCourses: () => exam("/courses/enrolled"),
  course: (course: string) => exam(`/courses/enrolled/${segment(course)}`),
  courseMaterials: (course: string, assessmentId?: string) =>
    exam(withQuery(`/courses/${segment(course)}/materials`, { assessment_id: assessmentId })),
  courseMaterialProgress: (course: string, material: string) =>
    exam(`/courses/${segment(course)}/materials/${segment(material)}/progress`),
  courseMaterialActivity: (course: string, material: string) =>
    exam(`/courses/${segment(course)}/materials/${segment(material)}/activity`),
  currentAcademicPeriod: () => exam("/academic-periods/current"),
  studentGrades: () => exam("/grades/student"),
  studentGradeStats: () => exam("/stats/student-grades"),
  studentGradeCommentSummaries: () => exam("/grades/student/comment-summaries"),
  gradeComments: (grade: string) => exam(`/grades/${segment(grade)}/comments`),
  markGradeCommentsRead: (grade: string) => exam(`/grades/${segment(grade)}/comments/mark-read`),
  gradeStudentDetails: (grade: string) => exam(`/grades/${segment(grade)}/student-details`),
  studentCourseOverviewStats: () => exam("/courses/student/overview-stats"),
  studentRecentMaterials: (limit?: number) => exam(withQuery("/courses/student/recent-materials", { limit })),
  studentCourseStats: (course: string) => exam(`/courses/student/${segment(course)}/stats`),
  studentCourseAssessments: (course: string) => exam(`/courses/student/${segment(course)}/assessments`),
  studentCourseAssessmentStats: (course: string) => exam(`/courses/student/${segment(course)}/assessments/stats`),
  studentCourseSubmissions: (course: string) => exam(`/courses/student/${segment(course)}/submissions`),
  studentCourseSubmissionStats: (course: string) => exam(`/courses/student/${segment(course)}/submissions/stats`),
  coursePeople: (course: string, query: { limit?: number; search?: string } = {}) =>
    exam(withQuery(`/courses/${segment(course)}/people`, { limit: query.limit, search: query.search || undefined })),
  announcementAttachments: (announcement: string) => exam(`/announcements/${segment(announcement)}/attachments`),
  announcementComments: (announcement: string) => exam(`/announcements/${segment(announcement)}/comments`),
  markAnnouncementCommentsRead: (announcement: string) => exam(`/announcements/${segment(announcement)}/comments/mark-read`),
  announcementCommentSummaries: () => exam("/announcements/comment-summaries"),
  messageThreads: (query: Record<string, string | number | undefined> = {}) => exam(withQuery("/messages/threads", query)),
  messageThread: (thread: string) => exam(`/messages/threads/${segment(thread)}`),
  messageThreadMessages: (thread: string, query: Record<string, string | number | undefined> = {}) =>
    exam(withQuery(`/messages/threads/${segment(thread)}/messages`, query)),
  markMessageThreadRead: (thread: string) => exam(`/messages/threads/${segment(thread)}/mark-read`),
  messageUnreadCount: () => exam("/messages/unread-count"),
  inboxUnread: () => exam("/messages/inbox-unread"),
  messageAttachmentUploadUrl: () => exam("/messages/attachments/upload-url"),
  messageAttachments: (message: string) => exam(`/messages/${segment(message)}/attachments`),
  institutionContacts: () => exam("/courses/contacts"),
  inboxReactions: (query: Record<string, string | number | undefined> = {}) => exam(withQuery("/inbox/reactions", query)),
  // authentication base
  login: () => auth("/auth/login"),
  kycVerify: (user: string) => auth(`/users/${segment(user)}/identity/enroll`),
  kycStatus: (user: string) => auth(`/users/${segment(user)}/identity`),
  studentProfile: (user: string) => auth(`/users/students/${segment(user)}/profile`),
  passwordResetRequest: () => auth("/auth/password-reset/request"),
  passwordResetComplete: () => auth("/auth/password-reset/complete"),
  changePassword: () => auth("/users/me/password"),
  myInstitutionProfile: () => auth("/institution/profile"),
  inboxMessages: (query: Record<string, string | number | undefined> = {}) => auth(withQuery("/institution/inbox/messages", query)),
  inboxFeed: (query: Record<string, string | number | undefined> = {}) => auth(withQuery("/institution/inbox/feed", query)),
  inboxItemStates: () => auth("/institution/inbox/item-states"),
  inboxItemState: (kind: string, item: string) => auth(`/institution/inbox/items/${segment(kind)}/${segment(item)}/state`),
  // proctoring base
  locationLookup: () => `${PROCTORING_BASE_URL}/location/lookup`,
} as const;
