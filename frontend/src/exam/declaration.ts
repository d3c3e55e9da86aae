// The declaration the student accepts before an attempt starts: the institution's own text when it has
// one, else the built-in declaration below. The accepted text is stored with the attempt.
import { readInstitutionProfile } from "../services/institution";

export const DEFAULT_DECLARATION = `# Academic Integrity & Assessment Declaration

By starting this assessment I confirm each of the following.

## 1. Originality
The answers I give are my own work. I do not copy, paraphrase or submit the work of anyone else, or text produced for me by a tool, as my own.

## 2. Prohibited conduct
I do not ask for, receive or give help from any other person while the assessment is open. I use no notes, books, websites, devices or programs other than those the assessment explicitly allows.

## 3. Monitoring
I understand that, as the assessment's settings say, my camera, microphone, screen, location and activity in this window may be recorded while I work, and that these recordings are reviewed by my institution.

## 4. Compliance with instructions
I follow the instructions given with this assessment, including its time limit and rules, and I stay in this window until I have submitted.

## 5. Confidentiality
I do not copy, record, share or publish the questions or any part of this assessment, during or after it.

## 6. Data privacy
I understand that the data collected during the assessment is used only to run and review it, and is kept and handled under my institution's privacy policy.
`;

// The institution's text, trimmed; a missing or blank one gives the built-in declaration.
export function declarationOf(profile: unknown): string {
  const own = (profile as { declaration_markdown?: unknown } | null)?.declaration_markdown;
  const trimmed = typeof own === "string" ? own.trim() : "";
  return trimmed || DEFAULT_DECLARATION;
}

// A profile that cannot be read leaves the built-in declaration: the start must not hang on it.
export async function loadDeclaration(): Promise<string> {
  try {
    return declarationOf(await readInstitutionProfile());
  } catch (reason) {
    console.warn("[declaration] the institution profile could not be read:", reason instanceof Error ? reason.message : reason);
    return DEFAULT_DECLARATION;
  }
}
