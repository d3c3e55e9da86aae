// The student's institution as the service describes it: one cached read serves the declaration of the
// exam pages and the support address of Help.
import { APIRoutes } from "./apiRoutes";
import { cachedApi } from "./runtime";

export function readInstitutionProfile(): Promise<unknown> {
  return cachedApi<unknown>("my_institution", APIRoutes.myInstitutionProfile());
}

// The longest address mail systems take.
const MAX_ADDRESS_LENGTH = 254;
// One "@" between a name and a domain with a dot; nothing that would break out of a mailto: address.
const ADDRESS = /^[^\s@<>"'?&#:/\\]+@[^\s@<>"'?&#:/\\]+\.[^\s@<>"'?&#:/\\]+$/;

// The institution's support e-mail address, trimmed; null when the profile names none or something that
// is not an address.
export function supportAddressOf(profile: unknown): string | null {
  const given = (profile as { support_email?: unknown } | null)?.support_email;
  if (typeof given !== "string") return null;
  const address = given.trim();
  return address.length <= MAX_ADDRESS_LENGTH && ADDRESS.test(address) ? address : null;
}
