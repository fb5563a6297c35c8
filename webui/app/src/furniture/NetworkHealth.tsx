import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { commandClient } from "../shell/command_client";
import type { NetworkDiagnosticsReport } from "../shell/types";

export interface NetworkHealth {
  report: NetworkDiagnosticsReport | null;
  isChecking: boolean;
  ensureChecked: () => void;
  recheck: () => void;
}

const NetworkHealthContext = createContext<NetworkHealth | null>(null);

// One diagnostics run per page load, shared by every view that shows the network notice.
export function NetworkHealthProvider({ children }: { children: ReactNode }) {
  const [report, setReport] = useState<NetworkDiagnosticsReport | null>(null);
  const [isChecking, setChecking] = useState(false);
  const started = useRef(false);

  const run = useCallback(async () => {
    started.current = true;
    setChecking(true);
    try {
      setReport(await commandClient.runNetworkDiagnostics({ includeDefaults: true, dadudivUrl: null, extraTargets: [] }));
    } catch {
      // The previous report stays; the client has logged the failure.
    } finally {
      setChecking(false);
    }
  }, []);
  const ensureChecked = useCallback(() => {
    if (!started.current) void run();
  }, [run]);
  const recheck = useCallback(() => void run(), [run]);

  const value = useMemo(() => ({ report, isChecking, ensureChecked, recheck }), [report, isChecking, ensureChecked, recheck]);
  return <NetworkHealthContext.Provider value={value}>{children}</NetworkHealthContext.Provider>;
}

export function useNetworkHealth(): NetworkHealth {
  const health = useContext(NetworkHealthContext);
  if (!health) throw new Error("useNetworkHealth must be used within a NetworkHealthProvider");
  return health;
}
