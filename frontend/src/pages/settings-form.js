// The password form's checks, kept apart from the page so they can be tested
// without a document.

// The message for a form that must not be sent, or null when it may go.
export function passwordProblem(username, newPassword, confirmPassword) {
  if (username.trim() === '' || newPassword === '') return 'Username and password required';
  if (newPassword !== confirmPassword) return 'Passwords do not match';
  return null;
}

// The request body: the user name without surrounding blanks, the password as
// typed.
export function passwordBody(username, newPassword) {
  return { username: username.trim(), new_password: newPassword };
}
