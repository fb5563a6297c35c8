// Asks the user to confirm a console sign-in that returned another identity than the profile had.
// One question at a time: a second one is answered "superseded" at once and the open dialog stays.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Alert } from "../../components/Alert";
import { Button } from "../../components/Button";
import { Modal } from "../../components/Modal";
import { SpaceBetween } from "../../components/Layout";

export type ConfirmationAnswer = "confirmed" | "cancelled" | "superseded";
type ShowConfirmation = (profileName: string, oldQrn: string, newQrn: string) => Promise<ConfirmationAnswer>;

interface Question {
  profileName: string;
  oldQrn: string;
  newQrn: string;
}

const IdentityChangeContext = createContext<ShowConfirmation | null>(null);

export function IdentityChangeConfirmationProvider({ children }: { children: ReactNode }) {
  const [question, setQuestion] = useState<Question | null>(null);
  const pending = useRef<((answer: ConfirmationAnswer) => void) | null>(null);

  const showConfirmation = useCallback<ShowConfirmation>((profileName, oldQrn, newQrn) => {
    if (pending.current) return Promise.resolve("superseded");
    return new Promise((resolve) => {
      pending.current = resolve;
      setQuestion({ profileName, oldQrn, newQrn });
    });
  }, []);

  // The dialog closes and the slot is free before the caller hears the answer, so that the caller
  // may ask again straight away.
  const answer = useCallback((value: ConfirmationAnswer) => {
    const resolve = pending.current;
    pending.current = null;
    setQuestion(null);
    resolve?.(value);
  }, []);

  const value = useMemo(() => showConfirmation, [showConfirmation]);
  return (
    <IdentityChangeContext.Provider value={value}>
      {children}
      <IdentityChangeDialog question={question} onAnswer={answer} />
    </IdentityChangeContext.Provider>
  );
}

export function useIdentityChangeConfirmation(): { showConfirmation: ShowConfirmation } {
  const showConfirmation = useContext(IdentityChangeContext);
  if (!showConfirmation) throw new Error("useIdentityChangeConfirmation must be used within IdentityChangeConfirmationProvider");
  return { showConfirmation };
}

function IdentityChangeDialog({
  question,
  onAnswer,
}: {
  question: Question | null;
  onAnswer: (answer: ConfirmationAnswer) => void;
}) {
  const { t } = useTranslation();
  const cancel = useCallback(() => onAnswer("cancelled"), [onAnswer]);
  if (!question) return null;
  const line = (label: string, value: string) => (
    <div className="identity-line">
      <strong>{t(label)}</strong>: <code className="break-anywhere">{value}</code>
    </div>
  );
  return (
    <Modal
      visible
      header={t("console-login.identity-changed.header")}
      closeAriaLabel={t("buttons.cancel")}
      onDismiss={cancel}
      footer={
        <SpaceBetween direction="horizontal" size="xs">
          <Button variant="link" onClick={cancel}>
            {t("console-login.identity-changed.cancel")}
          </Button>
          <Button variant="primary" onClick={() => onAnswer("confirmed")}>
            {t("console-login.identity-changed.confirm")}
          </Button>
        </SpaceBetween>
      }
    >
      <SpaceBetween size="s">
        <div>{t("console-login.identity-changed.intro")}</div>
        {line("createprofilepage.review-step.profile-title", question.profileName)}
        {line("console-login.identity-changed.old-identity", question.oldQrn)}
        {line("console-login.identity-changed.new-identity", question.newQrn)}
        <Alert type="warning" statusIconAriaLabel={t("network.checks.status-warning")}>
          {t("console-login.identity-changed.warning")}
        </Alert>
      </SpaceBetween>
    </Modal>
  );
}
