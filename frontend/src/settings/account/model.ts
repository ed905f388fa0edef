// The rules of the account section's forms, and the address of a server's announcements picture.
import { isValidEmail, isValidPassword, isValidUsername, sessionStartSeconds } from "../../shared";
import type { FlatServer } from "../../shared/records";

export interface Credentials {
  username: string;
  password: string;
  confirm: string;
  email: string;
}

export const loginValid = (c: Pick<Credentials, "username" | "password">) => c.username !== "" && c.password !== "";

export const registerValid = (c: Credentials, emailRequired: boolean) =>
  isValidUsername(c.username) && isValidPassword(c.password) && c.password === c.confirm && isValidEmail(c.email, !emailRequired);

// The manage dialog's pairs: a value and its confirmation.
export const emailPairValid = (email: string, confirm: string) => isValidEmail(email, false) && email === confirm;
export const passwordPairValid = (password: string, confirm: string) => isValidPassword(password) && password === confirm;

export function announcementsImageUrl(server?: FlatServer | null): string | undefined {
  return server?.endpoint ? `https://${server.endpoint}/announcements.png?seed=${sessionStartSeconds()}` : undefined;
}
