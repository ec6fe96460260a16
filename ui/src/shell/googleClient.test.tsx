// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeWorkspace, makeRecorder } from "../screens/testWorkspace";
import { useWorkspace } from "./context";
import { isGoogleClientId, kGoogleClientKey } from "./googleClient";
import { SettingsPage } from "./SettingsPage";

beforeEach(() => window.localStorage.clear());
afterEach(cleanup);

const kClientId = "123456789012-abc.def_g.apps.googleusercontent.com";
const kCredentials = JSON.stringify({ installed: { client_id: "1-a.apps.googleusercontent.com", client_secret: "GOCSPX-x" } });

/** What the Google export will use: the workspace's value. */
function ClientProbe() {
  return <output data-testid="client">{useWorkspace().googleClient}</output>;
}

// A fresh project mode on every call: a restart of the screens as far as this row goes.
function start() {
  render(
    <FakeWorkspace project={null} recorder={makeRecorder()}>
      <SettingsPage />
      <ClientProbe />
    </FakeWorkspace>,
  );
  return screen.getByLabelText("Client ID o JSON OAuth de escritorio") as HTMLTextAreaElement;
}

describe("Google client configuration", () => {
  it("shows the row's text and a placeholder with the desktop client-ID ending", () => {
    const field = start();
    expect(
      screen.getByText(
        "Usa un cliente OAuth de escritorio registrado en tu proyecto de Google. La autorización se realiza en el navegador. Un JSON de credenciales se mantiene en memoria hasta que el almacén nativo lo proteja.",
      ),
    ).toBeTruthy();
    expect(field.placeholder.endsWith(".apps.googleusercontent.com")).toBe(true);
    expect(field.value).toBe("");
  });

  it("keeps a bare client ID across a restart", () => {
    fireEvent.change(start(), { target: { value: `  ${kClientId}\n` } });
    expect(window.localStorage.getItem(kGoogleClientKey)).toBe(kClientId);
    expect(screen.getByTestId("client").textContent).toBe(`  ${kClientId}\n`);
    cleanup();
    expect(start().value).toBe(kClientId);
  });

  it("holds a pasted credentials JSON in memory only, and forgets a stored ID when it replaces it", () => {
    window.localStorage.setItem(kGoogleClientKey, kClientId);
    const field = start();
    expect(field.value).toBe(kClientId);
    fireEvent.change(field, { target: { value: kCredentials } });
    expect(screen.getByTestId("client").textContent).toBe(kCredentials);
    expect(window.localStorage.getItem(kGoogleClientKey)).toBeNull();
    cleanup();
    expect(start().value).toBe("");
  });

  it.each([
    [kClientId, true],
    ["1-a.apps.googleusercontent.com", true],
    ["abc_DEF-1.2.apps.googleusercontent.com", true],
    [".apps.googleusercontent.com", false],
    ["1 a.apps.googleusercontent.com", false],
    ["1-a.apps.googleusercontent.com.evil.com", false],
    ["1-a.apps.googleusercontent.comX", false],
    ["1-a.apps.googleusercontentXcom", false],
    ["1-a.APPS.GOOGLEUSERCONTENT.COM", false],
    ["1-a/apps.googleusercontent.com", false],
    [kCredentials, false],
    ["", false],
  ])("%s is a client ID: %s", (text, expected) => {
    expect(isGoogleClientId(text)).toBe(expected);
  });
});
