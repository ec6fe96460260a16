// Long lists mount their rows as the reader nears them.
import { useEffect, useState } from "react";

/** Rows mounted at first; nearing the end of the list by scrolling mounts the next ones. */
const kFirstRows = 200;
const kMoreRows = 200;

/**
 * How many of `total` rows to render, and the ref of the marker after the last one: a long list
 * keeps only what the reader has come near in the page, so drawing, editing and leaving the
 * section stay quick with thousands of rows. Without IntersectionObserver, all of them.
 */
export function useRevealedCount(total: number): [number, (node: Element | null) => void] {
  const [count, setCount] = useState(kFirstRows);
  const [marker, setMarker] = useState<Element | null>(null);
  useEffect(() => {
    if (count >= total) return;
    if (typeof IntersectionObserver === "undefined") {
      setCount(total);
      return;
    }
    if (!marker) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setCount((current) => current + kMoreRows);
      },
      { rootMargin: "1200px 0px" },
    );
    observer.observe(marker);
    return () => observer.disconnect();
  }, [marker, count, total]);
  return [Math.min(count, total), setMarker];
}
