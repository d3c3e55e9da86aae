// Help in the app's own words: how exams, sending and offline reading work here.
import { Link } from "react-router";
import { useLoad } from "../hooks/useLoad";
import { readInstitutionProfile, supportAddressOf } from "../services/institution";
import { Card } from "../ui/controls";

const QUESTIONS: { question: string; answer: React.ReactNode }[] = [
  {
    question: "How do I get my computer ready for a proctored exam?",
    answer: (
      <>
        Open <Link to="/settings/ready">Computer readiness</Link> and allow the camera, microphone, screen recording and
        keyboard access it asks for. Do it a day before the exam: some permissions only take effect after the app restarts.
      </>
    ),
  },
  {
    question: "What happens if my internet drops during an exam?",
    answer: (
      <>
        Keep going. Your answers and recordings are saved on this computer as you work and sent as soon as the connection
        comes back. The header shows what is still waiting to be sent; do not uninstall the app or sign out until it says
        all work is sent.
      </>
    ),
  },
  {
    question: "I submitted while offline. Did my lecturer receive it?",
    answer: (
      <>
        Your submission is kept on this computer and sent automatically when you are online again. The dashboard lists
        anything saved but not yet submitted, and the header shows when everything has been sent.
      </>
    ),
  },
  {
    question: "Can I read my courses offline?",
    answer: (
      <>
        Yes, anything you have opened while online stays readable: courses, grades and assessments. A page you have never
        opened needs a connection the first time.
      </>
    ),
  },
  {
    question: "Why does the app ask to verify my identity?",
    answer: (
      <>
        Proctored exams compare the person at the camera with the ID card and photo you enrolled.
      </>
    ),
  },
  {
    question: "My grade or a comment looks wrong. Who do I ask?",
    answer: <>Your lecturer marks your work. Contact them through your course; the app shows what they publish.</>,
  },
];

export default function Help() {
  return (
    <div className="page">
      <div className="page-header">
        <h1>Help</h1>
        <p className="muted">Answers to the questions students ask most.</p>
      </div>
      <div className="help-list">
        {QUESTIONS.map(({ question, answer }) => (
          <details key={question}>
            <summary>{question}</summary>
            <p>{answer}</p>
          </details>
        ))}
      </div>
      <StillStuck />
    </div>
  );
}

// The institution's support desk, by its address when the service names one; without it (or offline before
// the profile was ever read) the card still says whom to ask.
function StillStuck() {
  const profile = useLoad(readInstitutionProfile, []);
  const address = supportAddressOf(profile.data);
  return (
    <Card title="Still stuck?">
      <p>
        Your institution's support desk can help with your account, enrolment and exams
        {address ? (
          <>
            : write to <a href={`mailto:${address}`}>{address}</a>
          </>
        ) : null}
        . When you write to them, add the version shown at the bottom of the side bar and what you were doing when the
        problem appeared.
      </p>
    </Card>
  );
}
