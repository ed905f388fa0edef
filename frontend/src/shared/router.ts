// The two routes of the one loaded page. Moving between them changes the address in the web
// view's history and swaps the page component; the document, its scripts and what they cache
// stay loaded. A direct load (or a reload) of either address starts on its route.
import { useLayoutEffect, useState } from "preact/hooks";

export type Route = "home" | "settings";

const MOVED = "tervane:route";

export function routeOf(pathname: string): Route {
  const path = pathname.replace(/\/+$/, "").replace(/\.html$/, "");
  return path === "/settings" ? "settings" : "home";
}

export function routePath(route: Route): string {
  return route === "settings" ? "/settings" : "/";
}

// A move to another route: one new step in the history, so Back returns in one step.
export function navigate(route: Route): void {
  if (routeOf(location.pathname) === route) return;
  history.pushState(null, "", routePath(route));
  dispatchEvent(new Event(MOVED));
}

// Back one step; a page with no step before it (its address loaded on its own, as the first) moves
// to `to` instead of doing nothing.
export function returnTo(to: Route): void {
  if (history.length > 1) history.back();
  else navigate(to);
}

// The route of the current address, following moves and Back/Forward. A page marks itself
// started on the body when its start-up is over; a new route starts unmarked.
export function useRoute(): Route {
  const [route, setRoute] = useState<Route>(() => routeOf(location.pathname));
  useLayoutEffect(() => {
    const follow = () => {
      const next = routeOf(location.pathname);
      setRoute((current) => {
        if (current !== next) delete document.body.dataset.started;
        return next;
      });
    };
    addEventListener("popstate", follow);
    addEventListener(MOVED, follow);
    return () => {
      removeEventListener("popstate", follow);
      removeEventListener(MOVED, follow);
    };
  }, []);
  return route;
}
