// Page-side log lines go to the web view's console only; nothing is sent to the backend.
// Information lines appear only when local storage holds a non-empty "logger" entry at page load.

function readLoggerFlag(): boolean {
  try {
    return Boolean(window.localStorage.getItem("logger"));
  } catch {
    return false;
  }
}

let infoEnabled = readLoggerFlag();

export const console_logger = {
  info(file: string, method: string, message: string, ...extra: unknown[]): void {
    if (infoEnabled) console.info(`[Info] ${file}.${method}: ${message}`, ...extra);
  },
  error(file: string, method: string, message: string, ...extra: unknown[]): void {
    console.error(`[Error] ${file}.${method}: ${message}`, ...extra);
  },
  // Re-reads the flag, as a new page load would.
  reload(): void {
    infoEnabled = readLoggerFlag();
  },
};
