import type { ReactNode } from "react";
import { Button } from "./Button";

export interface WizardStep {
  title: ReactNode;
  content: ReactNode;
}

// Steps listed beside the content; the caller owns the active index and decides when to move.
// Enter in a text field of the step does what the primary button does.
export function Wizard({
  steps,
  activeStepIndex,
  stepNumberLabel,
  collapsedStepsLabel,
  labels,
  isLoadingNextStep,
  onCancel,
  onPrevious,
  onNext,
  onSubmit,
}: {
  steps: WizardStep[];
  activeStepIndex: number;
  stepNumberLabel: (number: number) => ReactNode;
  // "Step 2 of 3", shown above the title where the window is too narrow for the step list.
  collapsedStepsLabel?: (number: number, count: number) => ReactNode;
  labels: { cancel: ReactNode; previous: ReactNode; next: ReactNode; submit: ReactNode; steps?: string };
  isLoadingNextStep?: boolean;
  onCancel: () => void;
  onPrevious: () => void;
  onNext: () => void;
  onSubmit: () => void;
}) {
  const last = activeStepIndex === steps.length - 1;
  return (
    <div className="ovx-wizard">
      <ol className="ovx-wizard-steps" aria-label={labels.steps}>
        {steps.map((step, index) => (
          <li
            key={index}
            className={index === activeStepIndex ? "ovx-current" : index < activeStepIndex ? "ovx-done" : ""}
            aria-current={index === activeStepIndex ? "step" : undefined}
          >
            <small>{stepNumberLabel(index + 1)}</small>
            <span>{step.title}</span>
          </li>
        ))}
      </ol>
      <div className="ovx-wizard-main">
        {collapsedStepsLabel ? (
          <small className="ovx-wizard-collapsed">{collapsedStepsLabel(activeStepIndex + 1, steps.length)}</small>
        ) : null}
        <h2 className="ovx-wizard-title">{steps[activeStepIndex]?.title}</h2>
        <div
          className="ovx-wizard-content"
          onKeyDown={(event) => {
            if (event.key !== "Enter" || !(event.target instanceof HTMLInputElement) || isLoadingNextStep) return;
            event.preventDefault();
            (last ? onSubmit : onNext)();
          }}
        >
          {steps[activeStepIndex]?.content}
        </div>
        <div className="ovx-wizard-actions">
          <Button variant="link" onClick={onCancel}>
            {labels.cancel}
          </Button>
          {activeStepIndex > 0 ? (
            <Button onClick={onPrevious} disabled={isLoadingNextStep}>
              {labels.previous}
            </Button>
          ) : null}
          <Button variant="primary" loading={isLoadingNextStep} onClick={last ? onSubmit : onNext}>
            {last ? labels.submit : labels.next}
          </Button>
        </div>
      </div>
    </div>
  );
}

export interface Tab {
  id: string;
  label: ReactNode;
  icon?: ReactNode;
  content: ReactNode;
}

// Every panel stays in the layout (hidden ones invisible), so the frame keeps the size of the
// largest panel when the tab changes. `className` marks the root, for a caller's own look.
export function Tabs({
  tabs,
  activeTabId,
  onChange,
  className,
}: {
  tabs: Tab[];
  activeTabId: string;
  onChange: (id: string) => void;
  className?: string;
}) {
  return (
    <div className={className ? `ovx-tabs ${className}` : "ovx-tabs"}>
      <div className="ovx-tab-list" role="tablist">
        {tabs.map((tab) => (
          <button
            key={tab.id}
            type="button"
            role="tab"
            className="ovx-tab"
            aria-selected={tab.id === activeTabId}
            onClick={() => onChange(tab.id)}
          >
            {tab.icon ? <span className="ovx-tab-icon">{tab.icon}</span> : null}
            {tab.label}
          </button>
        ))}
      </div>
      <div className="ovx-tab-panels">
        {tabs.map((tab) => (
          <div
            key={tab.id}
            role="tabpanel"
            className={`ovx-tab-panel${tab.id === activeTabId ? "" : " ovx-tab-panel-hidden"}`}
            aria-hidden={tab.id !== activeTabId}
          >
            {tab.content}
          </div>
        ))}
      </div>
    </div>
  );
}
