// The latest value of a piece of state, for the code that outlives the render that made it:
// awaited flows, event listeners and key handlers read it after the page has moved on.
import { useCallback, useRef, useState } from "preact/hooks";

// Follows the value of the latest render.
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

// State whose setter also updates the ref at once, so that a flow reads a value it has just set
// before the next render has happened.
export function useLatestState<T>(initial: T): [T, (value: T) => void, { readonly current: T }] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const set = useCallback((v: T) => {
    ref.current = v;
    setValue(v);
  }, []);
  return [value, set, ref];
}
