// Text on a PDF page in any script. The PDF's standard fonts (Helvetica,
// Courier) hold the Windows Western character set only, and jsPDF writes any
// other character as bytes those fonts show as garbage. A text with such a
// character (Cyrillic, Greek, Arabic, Thai, Chinese, or a currency sign such
// as ₦, ₹ or ₽) is therefore drawn as a picture that the browser renders with
// its own fonts, at print resolution. Texts the standard fonts hold stay
// letters, exactly as jsPDF writes them.

// Characters of Windows-1252 beyond Latin-1, which jsPDF maps for the
// standard fonts.
const WIN_ANSI_EXTRAS = new Set('€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ');

export function fitsStandardFont(text) {
  for (const ch of text) {
    const c = ch.codePointAt(0);
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff) || c === 0x0a) continue;
    if (!WIN_ANSI_EXTRAS.has(ch)) return false;
  }
  return true;
}

// Millimetres in a typographic point.
export const PT_MM = 25.4 / 72;
// Pictures of text are drawn at 300 dots to the inch.
const PX_PER_MM = 300 / 25.4;
const FAMILIES = {
  helvetica: 'Helvetica, Arial, "Liberation Sans", "Noto Sans", sans-serif',
  courier: '"Courier New", "Liberation Mono", "Noto Sans Mono", monospace',
};

const graphemes = (text) =>
  [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].map((s) => s.segment);

// `text` broken into lines no wider than `width` by `measure(line)`: at
// spaces where it can, and between characters where a word alone is too
// wide (as in scripts written without spaces).
export function wrapText(text, width, measure) {
  const lines = [];
  for (const paragraph of String(text).split('\n')) {
    let line = '';
    for (const word of paragraph.split(' ')) {
      const joined = line === '' ? word : `${line} ${word}`;
      if (measure(joined) <= width) {
        line = joined;
        continue;
      }
      if (line !== '') lines.push(line);
      line = '';
      for (const g of graphemes(word)) {
        if (line !== '' && measure(line + g) > width) {
          lines.push(line);
          line = '';
        }
        line += g;
      }
    }
    lines.push(line);
  }
  return lines;
}

// Renders lines of text with a canvas of the document.
function canvasPainter() {
  const canvas = document.createElement('canvas');
  const context = canvas.getContext('2d');
  const fontOf = ({ font, style, pt }) =>
    `${style === 'bold' ? 'bold ' : ''}${pt * PT_MM * PX_PER_MM}px ${FAMILIES[font] ?? FAMILIES.helvetica}`;
  const cache = new Map();
  return {
    widthMm(text, look) {
      context.font = fontOf(look);
      return context.measureText(text).width / PX_PER_MM;
    },
    // A PNG of one line and where its baseline sits, in millimetres.
    picture(text, look) {
      const key = JSON.stringify([text, look.font, look.style, look.pt, look.rgb]);
      if (cache.has(key)) return cache.get(key);
      context.font = fontOf(look);
      const metrics = context.measureText(text);
      // The font's whole box, so that no accent or descender is cut; a
      // browser without those metrics gets the usual proportions.
      const px = look.pt * PT_MM * PX_PER_MM;
      const ascent = Math.ceil(metrics.fontBoundingBoxAscent ?? px * 0.95);
      const descent = Math.ceil(metrics.fontBoundingBoxDescent ?? px * 0.3);
      const width = Math.max(1, Math.ceil(metrics.width));
      canvas.width = width;
      canvas.height = ascent + descent;
      context.font = fontOf(look);
      context.fillStyle = `rgb(${look.rgb.join(',')})`;
      context.textBaseline = 'alphabetic';
      context.fillText(text, 0, ascent);
      const made = {
        png: canvas.toDataURL('image/png'),
        widthMm: width / PX_PER_MM,
        heightMm: canvas.height / PX_PER_MM,
        ascentMm: ascent / PX_PER_MM,
      };
      cache.set(key, made);
      return made;
    },
  };
}

// Writes text on `doc` in `look` = { font: 'helvetica' | 'courier', style:
// 'normal' | 'bold', pt, rgb }. `painter` renders the pictures; the
// browser's canvas unless given.
export function pdfTextWriter(doc, painter = null) {
  let paint = painter;
  const painterOf = () => (paint ??= canvasPainter());
  const useLook = (look) => {
    doc.setFont(look.font, look.style);
    doc.setFontSize(look.pt);
    if (look.rgb) doc.setTextColor(...look.rgb);
  };
  // `text` as lines no wider than `width` millimetres.
  const split = (text, look, width) => {
    if (fitsStandardFont(text)) {
      useLook(look);
      return doc.splitTextToSize(text, width);
    }
    return wrapText(text, width, (line) => painterOf().widthMm(line, look));
  };
  return {
    split,

    // Like doc.text(text, x, y, options) with the options used here: `align`
    // ('left', 'center', 'right'), `maxWidth` and `lineHeightFactor`.
    // `text` is a string or its lines.
    text(text, x, y, look, options = {}) {
      const all = Array.isArray(text) ? text : [text];
      if (all.every(fitsStandardFont)) {
        useLook(look);
        doc.text(text, x, y, options);
        return;
      }
      const lines =
        options.maxWidth === undefined
          ? all.flatMap((t) => String(t).split('\n'))
          : all.flatMap((t) => split(t, look, options.maxWidth));
      const step = look.pt * (options.lineHeightFactor ?? doc.getLineHeightFactor()) * PT_MM;
      lines.forEach((line, i) => {
        if (line === '') return;
        const shot = painterOf().picture(line, look);
        const left =
          options.align === 'right'
            ? x - shot.widthMm
            : options.align === 'center'
              ? x - shot.widthMm / 2
              : x;
        doc.addImage(shot.png, 'PNG', left, y + i * step - shot.ascentMm, shot.widthMm, shot.heightMm);
      });
    },
  };
}
