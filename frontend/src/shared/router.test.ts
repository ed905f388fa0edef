// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { returnTo, routeOf } from "./router";

describe("returning from a route", () => {
  afterEach(() => vi.restoreAllMocks());

  it("goes back one step when there is one", () => {
    history.replaceState(null, "", "/index.html");
    history.pushState(null, "", "/settings");
    const back = vi.spyOn(history, "back").mockImplementation(() => {});
    vi.spyOn(history, "length", "get").mockReturnValue(2);
    returnTo("home");
    expect(back).toHaveBeenCalledTimes(1);
    expect(location.pathname).toBe("/settings");
  });

  it("moves to the route when the page has no step before it, instead of doing nothing", () => {
    history.replaceState(null, "", "/settings");
    const back = vi.spyOn(history, "back");
    vi.spyOn(history, "length", "get").mockReturnValue(1);
    const moved = vi.fn();
    addEventListener("tervane:route", moved);
    returnTo("home");
    removeEventListener("tervane:route", moved);
    expect(back).not.toHaveBeenCalled();
    expect(routeOf(location.pathname)).toBe("home");
    expect(moved).toHaveBeenCalledTimes(1);
  });
});
