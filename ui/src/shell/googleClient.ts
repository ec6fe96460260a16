// The Google client configuration of the settings page. Every value is held in screen memory;
// only a bare OAuth client ID is also kept in local storage, so a pasted credentials JSON is
// gone after a restart while a client ID survives it.
import { useCallback, useState } from "react";

export const kGoogleClientKey = "cuadrix-google-client";
/** The ending Google gives to the client IDs of desktop OAuth clients. */
export const kGoogleClientIdEnding = ".apps.googleusercontent.com";
export const kGoogleClientPlaceholder = "123456789012-abc123" + kGoogleClientIdEnding;

const kClientId = /^[A-Za-z0-9_.-]+\.apps\.googleusercontent\.com$/;

/** True for a bare client ID (already trimmed): letters, digits, "_", "." or "-", then the ending. */
export function isGoogleClientId(text: string): boolean {
  return kClientId.test(text);
}

function localStorageOrNull(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The value kept from an earlier session, or empty. */
export function storedGoogleClient(storage: Storage | null = localStorageOrNull()): string {
  try {
    return storage?.getItem(kGoogleClientKey) ?? "";
  } catch {
    return "";
  }
}

/** Keeps the trimmed text when it is a client ID; otherwise forgets any kept value. */
export function rememberGoogleClient(text: string, storage: Storage | null = localStorageOrNull()): void {
  const trimmed = text.trim();
  try {
    if (isGoogleClientId(trimmed)) storage?.setItem(kGoogleClientKey, trimmed);
    else storage?.removeItem(kGoogleClientKey);
  } catch {
    // Storage refused (private window, quota): the value still lives in screen memory.
  }
}

/** Project mode's state for the configuration: starts from local storage, stores by the rule above. */
export function useGoogleClient(): [string, (text: string) => void] {
  const [text, setText] = useState(() => storedGoogleClient());
  const change = useCallback((next: string) => {
    setText(next);
    rememberGoogleClient(next);
  }, []);
  return [text, change];
}
