import { describe, expect, it } from "vitest";
import { announcementsImageUrl, emailPairValid, loginValid, passwordPairValid, registerValid } from "./model";

describe("the account forms", () => {
  it.each([
    ["a valid address confirmed", "ada@mail.example", "ada@mail.example", true],
    ["a confirmation that differs", "ada@mail.example", "ada@mail.exampl", false],
    ["two empty texts", "", "", false],
    ["an invalid address confirmed", "ada@mail.e", "ada@mail.e", false],
    ["a confirmation in other case", "ada@mail.example", "ADA@mail.example", false],
  ])("e-mail pair: %s", (_name, email, confirm, valid) => {
    expect(emailPairValid(email, confirm)).toBe(valid);
  });

  it.each([
    ["eight characters confirmed", "12345678", "12345678", true],
    ["32 characters confirmed", "x".repeat(32), "x".repeat(32), true],
    ["seven characters", "1234567", "1234567", false],
    ["33 characters", "x".repeat(33), "x".repeat(33), false],
    ["a line break", "1234\n5678", "1234\n5678", false],
    ["a confirmation that differs", "12345678", "12345679", false],
    ["two empty texts", "", "", false],
  ])("password pair: %s", (_name, password, confirm, valid) => {
    expect(passwordPairValid(password, confirm)).toBe(valid);
  });

  it("takes any non-empty sign-in and checks every registration field", () => {
    expect([loginValid({ username: "a", password: "b" }), loginValid({ username: "", password: "b" }), loginValid({ username: "a", password: "" })]).toEqual([true, false, false]);
    const good = { username: "ada_1", password: "correct horse", confirm: "correct horse", email: "" };
    expect(registerValid(good, false)).toBe(true);
    expect(registerValid(good, true)).toBe(false);
    expect(registerValid({ ...good, email: "ada@mail.example" }, true)).toBe(true);
    expect(registerValid({ ...good, email: "ada@" }, false)).toBe(false);
    expect(registerValid({ ...good, confirm: "correct horsE" }, false)).toBe(false);
    expect(registerValid({ ...good, username: "ada.1" }, false)).toBe(false);
    expect(registerValid({ ...good, password: "short", confirm: "short" }, false)).toBe(false);
  });

  it("addresses the announcements picture on the server's host", () => {
    expect(announcementsImageUrl({ uuid: "u", endpoint: "127.0.0.1:7443" })).toMatch(/^https:\/\/127\.0\.0\.1:7443\/announcements\.png\?seed=\d+(\.\d+)?$/);
    expect(announcementsImageUrl({ uuid: "u" })).toBeUndefined();
  });
});
