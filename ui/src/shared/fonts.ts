// The stylesheet's fonts, fetched as the page starts instead of at the first layout that uses
// them. A layout made while they are still on their way sets every text in the fallback stack
// first: a fresh web process then matches each family of the system stack, at each size and
// weight the screen uses, through fontconfig (about 90 ms for the popover), only to lay the
// text out again when the fonts arrive and the window's height jumps.

/** The longest a first screen waits for its fonts: no more than the block period that
 *  font-display swap allows a browser, so text still shows at once in the system font when
 *  a font is slow or fails. Beyond it, laying the text out twice costs less than waiting. */
export const FONT_WAIT_MS = 100;

let settled: Promise<void> = Promise.resolve();

/**
 * Starts loading every font face in `faces` and returns a promise that resolves once all have
 * loaded or failed, or after `limitMs`, whichever comes first. It never rejects: a font that
 * fails leaves its text in the system font, as the stylesheet's font-display swap has it.
 */
export function loadFonts(faces: Iterable<FontFace>, limitMs: number): Promise<void> {
  const loads = Array.from(faces, (face) =>
    face.load().then(
      () => undefined,
      () => undefined,
    ),
  );
  if (loads.length === 0) return Promise.resolve();
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, limitMs);
    void Promise.all(loads).then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

/** Loads the document's fonts; `fontsSettled` follows this load from now on. */
export function startFontLoads(doc: Document, limitMs: number): void {
  settled = loadFonts(doc.fonts, limitMs);
}

/** Settles when the fonts started by `startFontLoads` have (at once when none were started). */
export function fontsSettled(): Promise<void> {
  return settled;
}
