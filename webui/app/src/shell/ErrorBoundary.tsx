import { Component, type ErrorInfo, type ReactNode } from "react";
import { Alert } from "../components/Alert";
import { console_logger } from "./console_logger";

interface State {
  error: Error | null;
}

// Replaces routed content that failed while rendering; the texts are English only, because the
// failure may lie in the translation set-up itself.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, _info: ErrorInfo): void {
    console_logger.error("ErrorBoundary", "componentDidCatch", String(error));
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <Alert
        type="error"
        header="Unknown exception"
        statusIconAriaLabel="Unknown exception"
        dismissAriaLabel="Close alert"
        onDismiss={() => this.setState({ error: null })}
      >
        <code>{error.message}</code>
        <div>Restart Keldrane Zadud monitor application.</div>
      </Alert>
    );
  }
}
