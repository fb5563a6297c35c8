import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Spinner } from "../components/Spinner";
import { commandClient } from "../shell/command_client";
import { START_VIDEO } from "../shell/constants";

// Plays the start video over everything, then fades out and tells the backend not to play it again
// in this run of the application. A video that cannot load or play fades out straight away.
export function StartAnimationOverlay({ onAnimationEnded }: { onAnimationEnded: () => void }) {
  const video = useRef<HTMLVideoElement>(null);
  const [canPlay, setCanPlay] = useState(false);
  const [fading, setFading] = useState(false);
  const ended = useRef(false);

  const fadeOut = () => setFading(true);
  const finish = () => {
    if (ended.current) return;
    ended.current = true;
    void commandClient.setStartAnimation({ playStartAnimation: false });
    onAnimationEnded();
  };

  useEffect(() => {
    if (!video.current) fadeOut();
  }, []);

  // A window that is not being drawn may never report the end of the transition.
  useEffect(() => {
    if (!fading) return;
    const timer = window.setTimeout(finish, 600);
    return () => window.clearTimeout(timer);
  }, [fading]);

  const onCanPlay = () => {
    setCanPlay(true);
    const element = video.current;
    if (!element) return fadeOut();
    element.play().catch(fadeOut);
  };

  return createPortal(
    <div
      className={`start-animation${fading ? " fade-out" : ""}`}
      data-testid="start-animation"
      onTransitionEnd={(event) => {
        if (fading && event.propertyName === "opacity") finish();
      }}
    >
      {canPlay ? null : <Spinner size="large" variant="inverted" />}
      <video
        ref={video}
        muted
        playsInline
        onContextMenu={(event) => event.preventDefault()}
        onCanPlay={onCanPlay}
        onEnded={fadeOut}
        onError={fadeOut}
      >
        <source src={START_VIDEO.src} type={START_VIDEO.type} onError={fadeOut} />
      </video>
    </div>,
    document.body,
  );
}
