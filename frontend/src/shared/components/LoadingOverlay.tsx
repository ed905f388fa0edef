import type { LoadingTask } from "../notices";

// Covers the window while the page has a reason to wait; each reason's text below the spinner.
// The page files carry the same markup, empty, so it shows before any script has run.
export function LoadingOverlay({ tasks }: { tasks: LoadingTask[] }) {
  if (!tasks.length) return null;
  return (
    <div id="loading-screen">
      <div class="loading-screen-component" id="loading-screen-bg" />
      <div class="loading-screen-component d-flex align-items-center justify-content-center vstack">
        <div class="spinner-border" role="status" />
        {tasks.map((task) =>
          task.text ? (
            <div key={task.id} class="text-center loading-text">
              {task.text}
            </div>
          ) : null,
        )}
      </div>
    </div>
  );
}
