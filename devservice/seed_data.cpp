// The demo institution the service starts with: one student who signs in with student@ovaro.test and
// the password ovaro-demo, a second student whose identity is not yet verified, two instructors, two
// courses with materials, an open proctored midterm, a closed and graded quiz, an open assignment and an
// open quiz whose questions travel encrypted under the transport key.
//
// Times are written relative to the moment the store is built: "@now-2d" is two days ago, "@now+30d" in
// thirty days (units s, m, h, d). "{{host}}" stands for the service's own address, filled in when a reply
// is sent. Passwords are kept in the clear: this is a local test peer, never a store of real accounts.
#include "devservice/seed.h"

namespace ovaro::devservice {

// The records in this JSON refer to each other by id and also repeat each other's values, so an
// edit in one place usually needs its match elsewhere. The quiz attempt's grade_id names the
// grade, whose question_marks add up to its score (5 + 0 = 5 of 10, 50 percent), and the grade
// carries its own copies of the course and assessment names. An assessment's total_marks equals
// the sum of its questions' marks: the midterm has 4 + 4 + 2 + 6 + 4 = 20. The attempt is dated 12
// days back, inside the quiz's window of 20 to 10 days back.
std::string_view seed_json() {
  // The raw string passes backslashes on untouched, so the escapes below are JSON's: \n in the
  // declaration becomes a line break only when parsed, and \\( in a question becomes \(. The text
  // ends at the first parenthesis, "seed" and quote in a row, so that sequence must not occur
  // inside it. It starts with a line break, which JSON ignores. The literal lives as long as the
  // program, so the returned view never dangles. Under "objects", each entry holds either base64
  // bytes or a "document" description, and its key is the part of a material's file_url after
  // "/objects/".
  return R"seed(
{
  "institution": {
    "id": "inst_ovaro_demo",
    "name": "Ovaro Demo University",
    "short_name": "ODU",
    "country": "NG",
    "timezone": "Africa/Lagos",
    "website": "https://university.ovaro.test",
    "support_email": "help@ovaro.test",
    "declaration_markdown": "## Academic integrity declaration\n\nI declare that I will complete this assessment on my own, without help from any person, and without notes, devices or websites other than those the assessment allows.\n\nI understand that my camera, microphone, screen and location may be recorded during the assessment, and that a breach of these rules is handled under the university's academic integrity policy."
  },
  "academic_period": {
    "id": "per_current",
    "name": "First Semester",
    "session": "2026/2027",
    "start_date": "@now-60d",
    "end_date": "@now+60d",
    "is_current": true
  },
  "users": [
    {
      "id": "usr_student_demo",
      "email": "student@ovaro.test",
      "password": "ovaro-demo",
      "first_name": "Amara",
      "last_name": "Okafor",
      "role": "student",
      "institution_id": "inst_ovaro_demo",
      "kyc_status": "verified",
      "student_number": "ODU/2025/0142",
      "programme": "B.Sc. Biological Sciences",
      "level": "200",
      "phone": "+234 800 000 0142",
      "joined_at": "@now-400d"
    },
    {
      "id": "usr_student_pending",
      "email": "pending@ovaro.test",
      "password": "ovaro-demo",
      "first_name": "Tunde",
      "last_name": "Bello",
      "role": "student",
      "institution_id": "inst_ovaro_demo",
      "kyc_status": "pending",
      "student_number": "ODU/2025/0177",
      "programme": "B.Sc. Computer Science",
      "level": "200",
      "phone": "+234 800 000 0177",
      "joined_at": "@now-30d"
    },
    {
      "id": "usr_instructor_bio",
      "email": "n.adeyemi@ovaro.test",
      "password": "ovaro-demo",
      "first_name": "Ngozi",
      "last_name": "Adeyemi",
      "role": "instructor",
      "institution_id": "inst_ovaro_demo",
      "kyc_status": "verified",
      "title": "Dr.",
      "department": "Biological Sciences",
      "joined_at": "@now-2000d"
    },
    {
      "id": "usr_instructor_cs",
      "email": "k.mensah@ovaro.test",
      "password": "ovaro-demo",
      "first_name": "Kwame",
      "last_name": "Mensah",
      "role": "instructor",
      "institution_id": "inst_ovaro_demo",
      "kyc_status": "verified",
      "title": "Mr.",
      "department": "Computer Science",
      "joined_at": "@now-1500d"
    }
  ],
  "courses": [
    {
      "id": "crs_bio101",
      "code": "BIO101",
      "name": "Introduction to Biology",
      "title": "Introduction to Biology",
      "description": "Cells, genetics and the diversity of life: the foundations of the biological sciences.",
      "section": "A",
      "credits": 3,
      "term": "First Semester 2026/2027",
      "color": "#2f855a",
      "instructor_ids": ["usr_instructor_bio"],
      "student_ids": ["usr_student_demo", "usr_student_pending"]
    },
    {
      "id": "crs_cs102",
      "code": "CS102",
      "name": "Programming Fundamentals",
      "title": "Programming Fundamentals",
      "description": "Variables, control flow, functions and data structures, taught in Python.",
      "section": "B",
      "credits": 4,
      "term": "First Semester 2026/2027",
      "color": "#2b6cb0",
      "instructor_ids": ["usr_instructor_cs"],
      "student_ids": ["usr_student_demo"]
    }
  ],
  "materials": [
    {
      "id": "mat_bio101_week1",
      "course_id": "crs_bio101",
      "title": "Week 1: The Cell",
      "description": "Cell theory and the organelles of animal and plant cells.",
      "type": "document",
      "file_name": "bio101-week1.pdf",
      "content_type": "application/pdf",
      "file_url": "{{host}}/objects/materials/bio101-week1.pdf",
      "assessment_id": null,
      "order": 1,
      "created_at": "@now-50d",
      "updated_at": "@now-50d"
    },
    {
      "id": "mat_bio101_midterm_guide",
      "course_id": "crs_bio101",
      "title": "Midterm study guide",
      "description": "What the midterm covers, with practice questions.",
      "type": "document",
      "file_name": "bio101-week1.pdf",
      "content_type": "application/pdf",
      "file_url": "{{host}}/objects/materials/bio101-week1.pdf",
      "assessment_id": "asm_bio101_midterm",
      "order": 2,
      "created_at": "@now-5d",
      "updated_at": "@now-5d"
    },
    {
      "id": "mat_cs102_week1",
      "course_id": "crs_cs102",
      "title": "Variables and Types",
      "description": "Naming values; integers, text and booleans.",
      "type": "document",
      "file_name": "cs102-week1.pdf",
      "content_type": "application/pdf",
      "file_url": "{{host}}/objects/materials/cs102-week1.pdf",
      "assessment_id": null,
      "order": 1,
      "created_at": "@now-45d",
      "updated_at": "@now-45d"
    }
  ],
  "assessments": [
    {
      "id": "asm_bio101_midterm",
      "course_id": "crs_bio101",
      "title": "Biology Midterm Examination",
      "type": "exam",
      "status": "published",
      "description": "Covers weeks 1 to 6: cells, membranes, metabolism and cell division.",
      "instructions": "Answer every question. You may flag questions and return to them before you submit.",
      "rules_text": "Keep your face visible to the camera. Do not leave the exam window. No notes, phones or other people in the room.",
      "rules_display_interval_seconds": 900,
      "open_date": "@now-1d",
      "close_date": "@now+30d",
      "duration": 3600,
      "max_attempts": 2,
      "total_marks": 20,
      "allow_late_submissions": false,
      "proctoring_settings": {"audio": true, "location": true, "screen": true, "tab_activity": true, "video": true},
      "instructors": "Dr. Ngozi Adeyemi",
      "updated_at": "@now-1d",
      "questions": [
        {
          "id": "q_mid_1",
          "order": 1,
          "type": "multiple_choice",
          "question_text": "<p>Which organelle produces most of the cell's ATP?</p>",
          "options": [
            {"id": "a", "text": "Nucleus"},
            {"id": "b", "text": "Mitochondrion"},
            {"id": "c", "text": "Golgi apparatus"},
            {"id": "d", "text": "Lysosome"}
          ],
          "marks": 4
        },
        {
          "id": "q_mid_2",
          "order": 2,
          "type": "multiple_select",
          "question_text": "<p>Label the diagram: which structures are found in <em>both</em> plant and animal cells?</p><p><img src=\"{{host}}/api/uploads/rich-text?key=rich-text/bio101/cell-diagram.png\" alt=\"Cell diagram\"></p>",
          "options": [
            {"id": "a", "text": "Cell membrane"},
            {"id": "b", "text": "Cell wall"},
            {"id": "c", "text": "Ribosomes"},
            {"id": "d", "text": "Chloroplasts"}
          ],
          "marks": 4
        },
        {
          "id": "q_mid_3",
          "order": 3,
          "type": "short_answer",
          "question_text": "<p>Name the process by which a cell divides into two identical daughter cells.</p>",
          "marks": 2
        },
        {
          "id": "q_mid_4",
          "order": 4,
          "type": "essay",
          "question_text": "<p>Explain how the structure of the cell membrane controls what enters and leaves the cell.</p>",
          "marks": 6
        },
        {
          "id": "q_mid_5",
          "order": 5,
          "type": "file_upload",
          "question_text": "<p>Upload a labelled sketch of a mitochondrion (photo or scan, PDF or image).</p>",
          "accepted_types": ["application/pdf", "image/png", "image/jpeg"],
          "marks": 4
        }
      ]
    },
    {
      "id": "asm_bio101_quiz1",
      "course_id": "crs_bio101",
      "title": "Cell Structure Quiz",
      "type": "quiz",
      "status": "closed",
      "description": "A short quiz on week 1.",
      "instructions": "Choose the best answer.",
      "rules_text": null,
      "rules_display_interval_seconds": 900,
      "open_date": "@now-20d",
      "close_date": "@now-10d",
      "duration": 900,
      "max_attempts": 1,
      "total_marks": 10,
      "allow_late_submissions": false,
      "proctoring_settings": {"audio": false, "location": false, "screen": false, "tab_activity": false, "video": false},
      "instructors": "Dr. Ngozi Adeyemi",
      "updated_at": "@now-10d",
      "questions": [
        {
          "id": "q_quiz1_1",
          "order": 1,
          "type": "multiple_choice",
          "question_text": "<p>Which structure controls what enters and leaves the cell?</p><p><img src=\"{{host}}/api/uploads/rich-text?key=rich-text/bio101/cell-diagram.png\" alt=\"Cell diagram\"></p>",
          "options": [
            {"id": "a", "text": "Cell membrane"},
            {"id": "b", "text": "Nucleolus"},
            {"id": "c", "text": "Vacuole"}
          ],
          "marks": 5
        },
        {
          "id": "q_quiz1_2",
          "order": 2,
          "type": "short_answer",
          "question_text": "<p>A human cell holds about \\(6.4 \\times 10^{9}\\) base pairs of DNA. Where in the cell is most of it found?</p>",
          "marks": 5
        }
      ]
    },
    {
      "id": "asm_cs102_assignment1",
      "course_id": "crs_cs102",
      "title": "Assignment 1: Temperature Converter",
      "type": "assignment",
      "status": "published",
      "description": "Write a program that converts temperatures between Celsius and Fahrenheit.",
      "instructions": "Upload your program as a single .py file, and describe how you tested it.",
      "rules_text": null,
      "rules_display_interval_seconds": 900,
      "open_date": "@now-3d",
      "close_date": "@now+14d",
      "duration": 0,
      "max_attempts": 3,
      "total_marks": 25,
      "allow_late_submissions": true,
      "instructors": "Mr. Kwame Mensah",
      "updated_at": "@now-3d",
      "questions": [
        {
          "id": "q_asg1_1",
          "order": 1,
          "type": "file_upload",
          "question_text": "<p>Your program (.py) and a short note on how you tested it.</p>",
          "accepted_types": ["text/x-python", "text/plain", "application/pdf"],
          "marks": 25
        }
      ]
    },
    {
      "id": "asm_cs102_quiz2",
      "course_id": "crs_cs102",
      "title": "Control Flow Quiz",
      "type": "quiz",
      "status": "published",
      "description": "Conditions and loops.",
      "instructions": "Answer both questions.",
      "rules_text": "Work on your own.",
      "rules_display_interval_seconds": 900,
      "open_date": "@now-2d",
      "close_date": "@now+7d",
      "duration": 1200,
      "max_attempts": 1,
      "total_marks": 10,
      "allow_late_submissions": false,
      "proctoring_settings": {"audio": false, "location": false, "screen": true, "tab_activity": true, "video": false},
      "instructors": "Mr. Kwame Mensah",
      "transport_encrypted": true,
      "updated_at": "@now-2d",
      "questions": [
        {
          "id": "q_quiz2_1",
          "order": 1,
          "type": "multiple_choice",
          "question_text": "<p>How many times does <code>for i in range(3)</code> run its body?</p>",
          "options": [
            {"id": "a", "text": "2"},
            {"id": "b", "text": "3"},
            {"id": "c", "text": "4"}
          ],
          "marks": 5
        },
        {
          "id": "q_quiz2_2",
          "order": 2,
          "type": "short_answer",
          "question_text": "<p>Which keyword leaves a loop early?</p>",
          "marks": 5
        }
      ]
    }
  ],
  "attempts": [
    {
      "id": "att_bio101_quiz1_demo",
      "assessment_id": "asm_bio101_quiz1",
      "user_id": "usr_student_demo",
      "status": "submitted",
      "created_at": "@now-12d",
      "started_at": "@now-12d",
      "answers": [
        {"id": "ans_quiz1_demo_1", "question_id": "q_quiz1_1", "student_answer": "a"},
        {"id": "ans_quiz1_demo_2", "question_id": "q_quiz1_2", "student_answer": "In the mitochondria"}
      ],
      "submission": {"id": "sub_bio101_quiz1_demo", "number": 1, "submitted_at": "@now-12d", "elapsed_time": 540, "grade_id": "grd_bio101_quiz1_demo"}
    }
  ],
  "grades": [
    {
      "id": "grd_bio101_quiz1_demo",
      "user_id": "usr_student_demo",
      "assessment_id": "asm_bio101_quiz1",
      "assessment_title": "Cell Structure Quiz",
      "assessment_type": "quiz",
      "attempt_id": "att_bio101_quiz1_demo",
      "submission_id": "sub_bio101_quiz1_demo",
      "submission_number": 1,
      "course_id": "crs_bio101",
      "course_code": "BIO101",
      "course_name": "Introduction to Biology",
      "score": 5,
      "total_marks": 10,
      "percentage": 50,
      "letter_grade": "C",
      "is_graded": true,
      "has_grading": true,
      "graded_at": "@now-9d",
      "submitted_at": "@now-12d",
      "feedback": "Good on the membrane. DNA is mostly in the nucleus, not the mitochondria.",
      "question_marks": [
        {"question_id": "q_quiz1_1", "score": 5, "max_score": 5, "comment": "Correct."},
        {"question_id": "q_quiz1_2", "score": 0, "max_score": 5, "comment": "DNA is mostly in the nucleus."}
      ]
    }
  ],
  "grade_comments": [
    {
      "id": "gcm_quiz1_1",
      "grade_id": "grd_bio101_quiz1_demo",
      "author_id": "usr_instructor_bio",
      "author_name": "Dr. Ngozi Adeyemi",
      "body": "Have another look at the week 1 notes on the nucleus; it comes up again in the midterm.",
      "created_at": "@now-9d",
      "read_by": []
    }
  ],
  "announcements": [
    {
      "id": "ann_bio101_midterm",
      "course_id": "crs_bio101",
      "title": "Midterm is open",
      "body": "The midterm examination is open for 30 days. It is proctored: check your computer on the Ready page before you start.",
      "author_id": "usr_instructor_bio",
      "author_name": "Dr. Ngozi Adeyemi",
      "created_at": "@now-1d",
      "attachments": [
        {"id": "att_ann_guide", "file_name": "bio101-week1.pdf", "content_type": "application/pdf", "file_url": "{{host}}/objects/materials/bio101-week1.pdf"}
      ]
    },
    {
      "id": "ann_cs102_welcome",
      "course_id": "crs_cs102",
      "title": "Welcome to CS102",
      "body": "Assignment 1 is out. Office hours are on Thursdays at 2 pm.",
      "author_id": "usr_instructor_cs",
      "author_name": "Mr. Kwame Mensah",
      "created_at": "@now-3d",
      "attachments": []
    }
  ],
  "announcement_comments": [
    {
      "id": "acm_midterm_1",
      "announcement_id": "ann_bio101_midterm",
      "author_id": "usr_student_pending",
      "author_name": "Tunde Bello",
      "body": "Will the midterm include week 6?",
      "created_at": "@now-20h",
      "read_by": []
    },
    {
      "id": "acm_midterm_2",
      "announcement_id": "ann_bio101_midterm",
      "author_id": "usr_instructor_bio",
      "author_name": "Dr. Ngozi Adeyemi",
      "body": "Yes, up to and including week 6.",
      "created_at": "@now-18h",
      "read_by": []
    }
  ],
  "message_threads": [
    {
      "id": "thr_demo_bio",
      "subject": "Question about the quiz grade",
      "course_id": "crs_bio101",
      "participant_ids": ["usr_student_demo", "usr_instructor_bio"],
      "created_at": "@now-8d"
    }
  ],
  "messages": [
    {
      "id": "msg_demo_1",
      "thread_id": "thr_demo_bio",
      "sender_id": "usr_student_demo",
      "author_id": "usr_student_demo",
      "author_name": "Amara Okafor",
      "body": "Good afternoon, could you explain the mark for question 2 of the quiz?",
      "created_at": "@now-8d",
      "read_by": ["usr_student_demo", "usr_instructor_bio"],
      "attachments": []
    },
    {
      "id": "msg_demo_2",
      "thread_id": "thr_demo_bio",
      "sender_id": "usr_instructor_bio",
      "author_id": "usr_instructor_bio",
      "author_name": "Dr. Ngozi Adeyemi",
      "body": "DNA is mostly found in the nucleus; the mitochondria hold only a small amount of their own. See my comment on the grade.",
      "created_at": "@now-7d",
      "read_by": ["usr_instructor_bio"],
      "attachments": []
    }
  ],
  "reactions": [
    {"item_type": "announcement", "item_id": "ann_bio101_midterm", "emoji": "👍", "user_id": "usr_student_pending"},
    {"item_type": "announcement_comment", "item_id": "acm_midterm_2", "emoji": "🎉", "user_id": "usr_student_pending"}
  ],
  "inbox_items": [
    {
      "id": "ntc_exam_rules",
      "kind": "notice",
      "title": "Proctored examinations this semester",
      "body": "All midterm examinations are proctored through the desktop app. Install it and run the readiness check before your first exam.",
      "author_name": "Examinations Office",
      "created_at": "@now-6d"
    },
    {
      "id": "ntc_library",
      "kind": "notice",
      "title": "Library opening hours",
      "body": "The main library is open from 8 am to 10 pm during the examination period.",
      "author_name": "University Library",
      "created_at": "@now-2d"
    }
  ],
  "objects": [
    {
      "key": "rich-text/bio101/cell-diagram.png",
      "content_type": "image/png",
      "base64": "iVBORw0KGgoAAAANSUhEUgAAADAAAAAgCAIAAADbtmxLAAAAoUlEQVR42u3YwQ2AIAwF0D8OQziTZ8fxzEzuojdjlBYoWH8ipHdefgK0YCdbGKA3QWEOUvmBrrvGLUplxqHWoSCyuD4gs0OS2UEtqZjTgkMwVVHBX6Ob8IlGMaVBDprTlAHVxrNM67NaQoI5niTFwNJA5fFkNeWmW0gDNEBdQXSnjPEeorupGd8yuteesR9i7BgZe2rSqYN0LuOdXH/32XAAQlQyDGoMKqkAAAAASUVORK5CYII="
    },
    {
      "key": "materials/bio101-week1.pdf",
      "content_type": "application/pdf",
      "document": {
        "title": "Week 1: The Cell",
        "pages": 12,
        "lines": [
          "Cells are the basic unit of life: every living thing is made of one or more cells.",
          "The cell membrane is a double layer of lipids that controls what enters and leaves.",
          "The nucleus holds the cell's DNA and directs the making of proteins.",
          "Mitochondria release energy from food by aerobic respiration.",
          "Ribosomes build proteins from amino acids, following messenger RNA.",
          "Plant cells also have a cell wall of cellulose, chloroplasts and a large vacuole.",
          "Prokaryotic cells, such as bacteria, have no nucleus; their DNA lies in the cytoplasm.",
          "Check yourself: name three organelles and say what each one does."
        ]
      }
    },
    {
      "key": "materials/cs102-week1.pdf",
      "content_type": "application/pdf",
      "document": {
        "title": "Variables and Types",
        "pages": 50,
        "lines": [
          "A variable names a value so that the program can use it again later.",
          "Integers are whole numbers: count = 3 makes count refer to the integer 3.",
          "Text is written between quotes: name = \"Ada\" makes name refer to a string.",
          "Booleans are True or False, and come from comparisons such as count > 2.",
          "The type of a value decides what can be done with it: 3 + 4 is 7, \"3\" + \"4\" is \"34\".",
          "Converting between types is explicit: int(\"42\") is 42 and str(42) is \"42\".",
          "Exercise: write three variables of different types and print each with its type."
        ]
      }
    }
  ]
}
)seed";
}

}  // namespace ovaro::devservice
