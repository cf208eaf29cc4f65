// Stands in for jsPDF's optional add-ons (html2canvas, canvg, DOMPurify),
// which it loads on demand only for doc.html() and SVG images. The voucher PDF
// uses neither, and each add-on would otherwise be built into the server
// executable as a chunk of its own that no page ever fetches (about 380 kB).
// Should a call ever reach one, its import fails with this message.
throw new Error('this jsPDF add-on is not part of the build');
