// A chooser that offers thousands of choices by search: a native list of ten thousand options
// takes seconds to draw in the browser, this one draws only the matches in view.
import { useId, useMemo, useState, type KeyboardEvent } from "react";

export interface Choice {
  /** "" stands for no choice. */
  id: string;
  label: string;
}

/** Matches drawn at once; typing narrows them. */
export const kShownMatches = 50;

/** Lower case without accents, for matching what is typed against the labels. */
export function foldForSearch(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase();
}

export interface SearchChooserProps {
  label: string;
  /** The chosen id ("" for `empty`). */
  value: string;
  /** What "" is called ("Por relacionar"). */
  empty: string;
  /** What a chosen id missing from the choices is called. */
  unknown: string;
  choices: readonly Choice[];
  choose(id: string): void;
}

export function SearchChooser({ label, value, empty, unknown, choices, choose }: SearchChooserProps) {
  const listId = useId();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [active, setActive] = useState(0);

  const folded = useMemo(() => choices.map((choice) => foldForSearch(choice.label)), [choices]);
  const matches = useMemo(() => {
    if (!open) return [];
    const needle = foldForSearch(query.trim());
    const found: Choice[] = needle === "" ? [{ id: "", label: empty }] : [];
    for (let i = 0; i < choices.length && found.length <= kShownMatches; i += 1) {
      if (needle === "" || folded[i].includes(needle)) found.push(choices[i]);
    }
    return found;
  }, [open, query, choices, folded, empty]);
  const more = matches.length > kShownMatches;
  const shown = more ? matches.slice(0, kShownMatches) : matches;

  const current = value === "" ? empty : (choices.find((choice) => choice.id === value)?.label ?? unknown);

  const close = () => {
    setOpen(false);
    setQuery("");
  };
  const pick = (choice: Choice) => {
    close();
    if (choice.id !== value) choose(choice.id);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (!open) {
        setOpen(true);
        setActive(0);
        return;
      }
      const step = event.key === "ArrowDown" ? 1 : -1;
      setActive((index) => Math.min(Math.max(index + step, 0), Math.max(shown.length - 1, 0)));
    } else if (event.key === "Enter" && open) {
      event.preventDefault();
      if (shown[active]) pick(shown[active]);
    } else if (event.key === "Escape" && open) {
      event.preventDefault();
      close();
    }
  };

  return (
    <div className="search-chooser">
      <input
        type="text"
        role="combobox"
        aria-label={label}
        aria-expanded={open}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={open && shown[active] ? `${listId}-${active}` : undefined}
        autoComplete="off"
        spellCheck={false}
        title={current}
        value={open ? query : current}
        placeholder={open ? current : undefined}
        onFocus={() => {
          setOpen(true);
          setActive(0);
        }}
        onChange={(event) => {
          setQuery(event.target.value);
          setOpen(true);
          setActive(0);
        }}
        onBlur={close}
        onKeyDown={onKeyDown}
      />
      {open ? (
        <div className="search-chooser-popup">
          <ul className="search-chooser-list" id={listId} role="listbox" aria-label={label}>
            {shown.map((choice, index) => (
              <li
                key={choice.id}
                id={`${listId}-${index}`}
                role="option"
                aria-selected={choice.id === value}
                className={index === active ? "active" : undefined}
                // Chosen on press, before the field loses focus and the list closes.
                onMouseDown={(event) => {
                  event.preventDefault();
                  pick(choice);
                }}
              >
                {choice.label}
              </li>
            ))}
          </ul>
          {shown.length === 0 ? <p className="search-chooser-note">Ninguna operación coincide.</p> : null}
          {more ? <p className="search-chooser-note">Escribe para buscar entre las {choices.length} operaciones.</p> : null}
        </div>
      ) : null}
    </div>
  );
}
