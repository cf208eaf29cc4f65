// Reads that supersede one another, such as a list drawn again after each
// change: only the newest read's answer or error is used, so that an older
// answer arriving late cannot overwrite a newer one.

// Each call of the function returned starts `read()`; its answer goes to
// `use(answer)`, or its error to `failed(err)`, unless another call has
// started since.
export function newestOnly(read, use, failed) {
  let latest = 0;
  return async () => {
    const mine = ++latest;
    let answer;
    try {
      answer = await read();
    } catch (err) {
      if (mine === latest) failed(err);
      return;
    }
    if (mine === latest) use(answer);
  };
}
