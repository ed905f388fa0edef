// @vitest-environment happy-dom
import { render } from "preact";
import { act } from "preact/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useLoadingTasks, type LoadingTasks } from "../notices";
import { IconButton } from "./IconButton";
import { LoadingOverlay } from "./LoadingOverlay";

let host: HTMLElement;
function mount(vnode: preact.ComponentChild) {
  host = document.createElement("div");
  document.body.appendChild(host);
  act(() => render(vnode, host));
  return host;
}

afterEach(() => {
  act(() => render(null, host));
  host.remove();
});

describe("IconButton", () => {
  it("carries its classes in order, skips Tab, and is never a submit button", () => {
    const button = mount(<IconButton className="w-100" variant="success" icon="play" text=" Play " />).querySelector("button")!;
    expect(button.className).toBe("w-100 btn px-3 glow btn-success success");
    expect(button.type).toBe("button");
    expect(button.tabIndex).toBe(-1);
    expect(button.title).toBe("Play");
    expect(button.disabled).toBe(false);
  });

  it("puts the icon after the text, or before it with iconLeft, one blank apart", () => {
    const right = mount(<IconButton icon="gear" text="Settings" />).querySelector("button")!;
    expect(right.innerHTML).toBe('<span>Settings</span> <i class="fa-solid fa-gear" aria-hidden="true"></i>');
    act(() => render(<IconButton icon="github" iconStyle="brands" iconLeft tooltip="Upstream" />, host));
    const left = host.querySelector("button")!;
    expect(left.innerHTML).toBe('<i class="fa-brands fa-github" aria-hidden="true"></i><span></span>');
    expect(left.title).toBe("Upstream");
  });

  it("shows a spinner in place of the icon while loading, and is disabled", () => {
    const onClick = vi.fn();
    const button = mount(<IconButton icon="download" text="Get" loading onClick={onClick} />).querySelector("button")!;
    expect(button.disabled).toBe(true);
    expect(button.querySelector(".spinner-border .visually-hidden")?.textContent).toBe("Loading...");
    expect(button.querySelector("i")).toBeNull();
    button.click();
    expect(onClick).not.toHaveBeenCalled();
    act(() => render(<IconButton text="Get" loading />, host));
    expect(host.querySelector(".spinner-border")).toBeNull();
  });

  it("is disabled when not enabled", () => {
    const button = mount(<IconButton text="x" enabled={false} />).querySelector("button")!;
    expect(button.disabled).toBe(true);
  });
});

describe("loading tasks and overlay", () => {
  function Probe({ mode, out }: { mode: "replace" | "keep"; out: { tasks?: LoadingTasks } }) {
    const tasks = useLoadingTasks(mode);
    out.tasks = tasks;
    return <LoadingOverlay tasks={tasks.tasks} />;
  }

  it.each([
    ["replace", [{ id: "b", text: "B" }, { id: "a", text: "A2" }]],
    ["keep", [{ id: "a", text: "A1" }, { id: "b", text: "B" }]],
  ] as const)("starting a running id in %s mode", (mode, want) => {
    const out: { tasks?: LoadingTasks } = {};
    mount(<Probe mode={mode} out={out} />);
    expect(host.querySelector("#loading-screen")).toBeNull();
    act(() => out.tasks!.start("a", "A1"));
    act(() => out.tasks!.start("b", "B"));
    act(() => out.tasks!.start("a", "A2"));
    expect(out.tasks!.tasks).toEqual(want);
    expect([...host.querySelectorAll("#loading-screen .text-center")].map((e) => e.textContent)).toEqual(want.map((t) => t.text));
    expect(host.querySelector("#loading-screen-bg")).not.toBeNull();
    act(() => out.tasks!.stop("zzz"));
    act(() => out.tasks!.stop("a"));
    act(() => out.tasks!.stop("b"));
    expect(out.tasks!.tasks).toEqual([]);
    expect(host.querySelector("#loading-screen")).toBeNull();
  });
});
