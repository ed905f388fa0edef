// Pictures that servers supply (logos, backgrounds): fetched over https only, and shown only once
// they have loaded.
import { useLayoutEffect, useState } from "preact/hooks";

// The address when it is an https address with a host; nothing otherwise.
export function httpsOnly(url: string | null | undefined): string | undefined {
  if (!url) return undefined;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "https:" && parsed.hostname ? parsed.href : undefined;
  } catch {
    return undefined;
  }
}

// Starts fetching every address and answers the set of those that have loaded. An address that
// fails stays out of the set.
export function useLoadedImages(urls: readonly string[]): ReadonlySet<string> {
  const [loaded, setLoaded] = useState<ReadonlySet<string>>(new Set());
  const key = urls.join("\n");
  useLayoutEffect(() => {
    let live = true;
    const images = urls.map((url) => {
      const img = new Image();
      img.onload = () => live && setLoaded((s) => (s.has(url) ? s : new Set(s).add(url)));
      img.src = url;
      return img;
    });
    return () => {
      live = false;
      for (const img of images) img.onload = null;
    };
  }, [key]);
  return loaded;
}
