// @vitest-environment happy-dom
import { render } from "preact";
import { useState } from "preact/hooks";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../shared";
import { FpsFixRow, WindowSizeRow } from "./GraphicsPage";
import { ChoiceRow, SegmentedControl, segmentTarget, ToggleRow } from "./kit";
import type { FpsFix, WindowSize } from "../shared/records";

let host: HTMLElement | undefined;
function mount(vnode: preact.ComponentChild) {
  const el = (host = document.createElement("div"));
  document.body.appendChild(el);
  act(() => render(vnode, el));
  return el;
}

afterEach(() => {
  const el = host;
  if (el) {
    act(() => render(null, el));
    el.remove();
  }
  host = undefined;
  setLanguage("en");
});

const options = [
  { key: "dx9", label: "DirectX 9" },
  { key: "dx12", label: "DirectX 12" },
  { key: "vulkan", label: "Vulkan" },
];

function Segments({ initial, seen }: { initial: string; seen: string[] }) {
  const [value, setValue] = useState(initial);
  return (
    <SegmentedControl
      id="graphics_api"
      options={options}
      value={value}
      onChange={(key) => {
        seen.push(key);
        setValue(key);
      }}
    />
  );
}

const press = (el: Element, key: string) => act(() => void el.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true })));

describe("SegmentedControl", () => {
  it.each<[string, number, boolean, number | undefined]>([
    ["ArrowRight", 0, false, 1],
    ["ArrowRight", 2, false, 0],
    ["ArrowLeft", 0, false, 2],
    ["ArrowRight", 0, true, 2],
    ["ArrowLeft", 0, true, 1],
    ["ArrowLeft", 2, true, 0],
    ["ArrowDown", 2, true, 0],
    ["ArrowUp", 0, false, 2],
    ["Home", 2, false, 0],
    ["End", 0, true, 2],
    ["Enter", 1, false, undefined],
    ["a", 1, true, undefined],
  ])("%s from option %i (right to left: %s) goes to %s", (key, from, rtl, to) => {
    expect(segmentTarget(key, from, 3, rtl)).toBe(to);
  });

  it("selects and focuses with the keys, keeps only the selected option in the tab order, and mirrors in right to left", () => {
    const seen: string[] = [];
    mount(<Segments initial="dx12" seen={seen} />);
    const group = host!.querySelector('[role="radiogroup"]')!;
    const buttons = () => [...host!.querySelectorAll<HTMLButtonElement>(".tvs-seg-option")];
    expect(buttons().map((b) => b.tabIndex)).toEqual([-1, 0, -1]);
    expect(buttons().map((b) => b.getAttribute("aria-checked"))).toEqual(["false", "true", "false"]);

    press(group, "ArrowRight");
    expect(seen).toEqual(["vulkan"]);
    expect(document.activeElement).toBe(buttons()[2]);
    expect(buttons().map((b) => b.tabIndex)).toEqual([-1, -1, 0]);
    expect(buttons()[2].classList.contains("is-selected")).toBe(true);

    setLanguage("he");
    press(group, "ArrowRight");
    press(group, "ArrowLeft");
    press(group, "ArrowLeft");
    expect(seen).toEqual(["vulkan", "dx12", "vulkan", "dx9"]);
    expect(document.activeElement).toBe(buttons()[0]);
  });

  it("puts the first option in the tab order when none is selected, and a disabled group ignores keys", () => {
    const seen: string[] = [];
    mount(<SegmentedControl id="x" options={options} value="none" disabled onChange={(k) => seen.push(k)} />);
    expect([...host!.querySelectorAll<HTMLButtonElement>(".tvs-seg-option")].map((b) => b.tabIndex)).toEqual([0, -1, -1]);
    press(host!.querySelector('[role="radiogroup"]')!, "End");
    expect(seen).toEqual([]);
  });

  it("shows tags with the default mark, and an unknown value as the default in a choice row", () => {
    mount(
      <ChoiceRow
        id="graphics_api"
        label="Graphics API"
        options={[{ key: "dx9", label: "DirectX 9", tag: "Original" }, ...options.slice(1)]}
        defaultKey="dx9"
        value="metal"
        oldValue="dx9"
        details={{ dx9: "The game's own." }}
        onChange={() => undefined}
      />,
    );
    expect([...host!.querySelectorAll(".tvs-seg-tag")].map((e) => e.textContent)).toEqual(["Original · Default"]);
    expect(host!.querySelector(".is-selected")?.getAttribute("data-key")).toBe("dx9");
    expect(host!.querySelector(".tvs-row-detail .tvs-note")?.textContent).toBe("The game's own.");
    // The saved value is what counts for "changed", not what is shown.
    expect(host!.querySelector(".tvs-row")?.classList.contains("tvs-row-modified")).toBe(true);
    expect(host!.querySelector(".tvs-row-label")?.textContent).toBe("Graphics API (changed)");
  });

  it("reports the opposite value from a switch and ties it to its label", () => {
    const seen: boolean[] = [];
    mount(<ToggleRow id="reshade" label="Look" description="Glow" value={false} oldValue={false} onChange={(v) => seen.push(v)} />);
    const toggle = host!.querySelector<HTMLButtonElement>('[role="switch"]')!;
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(toggle.getAttribute("aria-labelledby")).toBe("tvs-reshade-label");
    expect(document.getElementById(toggle.getAttribute("aria-describedby")!)?.textContent).toBe("Glow");
    expect(toggle.textContent).toBe("Off");
    act(() => toggle.click());
    expect(seen).toEqual([true]);
  });
});

const type = (input: HTMLInputElement, text: string) =>
  act(() => {
    input.value = text;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });

function SizeRow({ initial, seen }: { initial?: WindowSize; seen: (WindowSize | undefined)[] }) {
  const [value, setValue] = useState(initial);
  return (
    <WindowSizeRow
      id="window_size"
      name="Size"
      description=""
      value={value}
      modified={false}
      onChange={(v) => {
        seen.push(v);
        setValue(v);
      }}
    />
  );
}

describe("WindowSizeRow", () => {
  it("fills an empty side with its placeholder, keeps the last good size on bad text, and clears", () => {
    const seen: (WindowSize | undefined)[] = [];
    mount(<SizeRow seen={seen} />);
    const [width, height] = [...host!.querySelectorAll<HTMLInputElement>(".tvs-input")];
    const clear = host!.querySelector<HTMLButtonElement>(".tvs-btn")!;
    expect(clear.disabled).toBe(true);
    type(width, "1920");
    expect(seen).toEqual([{ width: 1920, height: 720 }]);
    expect(height.value).toBe("");
    for (const bad of ["abc", "1.5", "-5", "1e3", "0x10", "Infinity", "20000"]) {
      type(height, bad);
      expect(height.classList.contains("is-invalid"), bad).toBe(true);
      expect(height.getAttribute("aria-invalid")).toBe("true");
    }
    expect(seen).toHaveLength(1);
    type(height, "1080.0");
    expect(seen.at(-1)).toEqual({ width: 1920, height: 1080 });
    expect(height.value).toBe("1080.0");
    expect(height.classList.contains("is-invalid")).toBe(false);
    act(() => clear.click());
    expect(seen.at(-1)).toBeUndefined();
    expect([width.value, height.value]).toEqual(["", ""]);
  });

  it("removes the size once both fields are emptied by hand", () => {
    const seen: (WindowSize | undefined)[] = [];
    mount(<SizeRow initial={{ width: 800, height: 600 }} seen={seen} />);
    const [width, height] = [...host!.querySelectorAll<HTMLInputElement>(".tvs-input")];
    expect([width.value, height.value]).toEqual(["800", "600"]);
    type(width, "");
    expect(seen).toEqual([{ width: 1280, height: 600 }]);
    type(height, "");
    expect(seen).toEqual([{ width: 1280, height: 600 }, undefined]);
  });
});

function FpsRow({ initial, seen }: { initial: FpsFix; seen: FpsFix[] }) {
  const [value, setValue] = useState(initial);
  return (
    <FpsFixRow
      id="fps_fix"
      name="FPS fix"
      description=""
      value={value}
      oldValue={initial}
      onChange={(v) => {
        seen.push(v);
        setValue(v);
      }}
    />
  );
}

describe("FpsFixRow", () => {
  it("reports 60 for an empty limit, ignores bad limits and takes a good one", () => {
    const seen: FpsFix[] = [];
    mount(<FpsRow initial="on" seen={seen} />);
    expect(host!.querySelector(".tvs-note")?.textContent).toContain("High-refresh screens");
    act(() => host!.querySelector<HTMLButtonElement>('[data-key="on_with_limiter"]')!.click());
    expect(seen).toEqual([{ on_with_limiter: 60 }]);
    const limit = host!.querySelector<HTMLInputElement>("#tvs-fps_fix-limit")!;
    for (const bad of ["0", "1.5", "  ", "-1", "1e2", "4294967296"]) {
      type(limit, bad);
      expect(limit.classList.contains("is-invalid"), bad).toBe(true);
    }
    expect(seen).toHaveLength(1);
    type(limit, "144");
    expect(seen.at(-1)).toEqual({ on_with_limiter: 144 });
    expect(host!.querySelector(".tvs-note-warning")).not.toBeNull();
    act(() => host!.querySelector<HTMLButtonElement>('[data-key="off"]')!.click());
    expect(seen.at(-1)).toBe("off");
    expect(host!.querySelector(".tvs-note")?.textContent).toBe("The original cap of about 64 FPS.");
    expect(host!.querySelector(".tvs-row")?.classList.contains("tvs-row-modified")).toBe(true);
  });

  it("shows a saved limit and keeps the mode when the limit text is bad", () => {
    const seen: FpsFix[] = [];
    mount(<FpsRow initial={{ on_with_limiter: 240 }} seen={seen} />);
    const limit = host!.querySelector<HTMLInputElement>("#tvs-fps_fix-limit")!;
    expect(limit.value).toBe("240");
    type(limit, "abc");
    act(() => host!.querySelector<HTMLButtonElement>('[data-key="on_with_limiter"]')!.click());
    expect(seen).toEqual([]);
    expect(host!.querySelector(".is-selected")?.getAttribute("data-key")).toBe("on_with_limiter");
  });
});
