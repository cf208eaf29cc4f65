// The body of a dialog that asks an admin to trust what a router presented
// (its TLS certificate, its SSH host key): a message, the facts to compare as
// a list of terms, and advice. `prefix` names the dialog's own classes
// (`${prefix}`, `${prefix}-message`, ...), which tests and callers find it
// by; its look is shared.
import './trust-question.css';
import { escapeHtml } from './ui.js';

// rows: [term, value, class of the value].
export function trustQuestionContent(prefix, message, rows, advice) {
  return (
    `<div class="trust-question ${prefix}">` +
    `<p class="trust-question-message ${prefix}-message">` + escapeHtml(message) + '</p>' +
    `<dl class="trust-question-details ${prefix}-details">` +
    rows
      .map(([term, value, cls]) =>
        '<dt>' + escapeHtml(term) + '</dt><dd class="' + cls + '">' + escapeHtml(value) + '</dd>')
      .join('') +
    '</dl>' +
    `<p class="trust-question-advice ${prefix}-advice">` + escapeHtml(advice) + '</p>' +
    '</div>'
  );
}
