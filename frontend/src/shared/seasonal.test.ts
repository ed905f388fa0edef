// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { SpiderWebs, startSeasonalEffects, stopSeasonalEffects } from "./seasonal";

const halloween = new Date(2025, 9, 31, 23, 59);
const christmas = new Date(2025, 11, 25, 12);
const webs = () => document.querySelectorAll("img[data-spiderweb]");
const snow = () => document.querySelectorAll("canvas[data-snowfall]");

afterEach(() => {
  stopSeasonalEffects();
  document.body.innerHTML = "";
  vi.restoreAllMocks();
});

describe("seasonal decorations", () => {
  it("show two webs around Halloween, however often they are started", () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    startSeasonalEffects(halloween);
    startSeasonalEffects(halloween);
    expect(webs()).toHaveLength(2);
    expect(snow()).toHaveLength(0);
    expect(log).toHaveBeenCalledWith("Halloween Activated.");
    const [top, bottom] = [...webs()] as HTMLImageElement[];
    expect(top.dataset.spiderweb).toBe("top-left");
    expect(bottom.dataset.spiderweb).toBe("bottom-right");
    for (const img of [top, bottom]) {
      expect(img.style.zIndex).toBe("-100");
      expect(img.style.pointerEvents).toBe("none");
      expect(img.alt).toBe("");
      expect(img.getAttribute("aria-hidden")).toBe("true");
      expect(img.draggable).toBe(false);
    }
    stopSeasonalEffects();
    expect(webs()).toHaveLength(0);
  });

  it("start one snowfall before the new year", () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    startSeasonalEffects(christmas);
    startSeasonalEffects(christmas);
    expect(snow()).toHaveLength(1);
    expect(webs()).toHaveLength(0);
    expect((snow()[0] as HTMLCanvasElement).style.zIndex).toBe("-100");
    expect(log).toHaveBeenCalledWith("Christmas Activated.");
    stopSeasonalEffects();
    expect(snow()).toHaveLength(0);
  });

  it.each([[new Date(2025, 6, 1)], [new Date(2025, 11, 31, 0, 0, 1)], [new Date(2025, 10, 1, 0, 0, 1)]])("do nothing on %s", (date) => {
    const log = vi.spyOn(console, "log").mockImplementation(() => undefined);
    startSeasonalEffects(date);
    expect(webs().length + snow().length).toBe(0);
    expect(log).not.toHaveBeenCalled();
  });

  it("clear webs left by an earlier instance before showing new ones", () => {
    const stray = document.createElement("img");
    stray.setAttribute("data-spiderweb", "");
    document.body.appendChild(stray);
    const w = new SpiderWebs();
    w.show();
    expect(stray.isConnected).toBe(false);
    expect(webs()).toHaveLength(2);
    expect((webs()[0] as HTMLImageElement).style.opacity).toBe("0.5");
    expect((webs()[0] as HTMLImageElement).style.zIndex).toBe("-1");
    w.stop();
  });
});
