import type { ReactNode } from "react";

export type IconName = "print" | "eye" | "hide" | "refresh" | "arrow";

const ICON_SHAPES: Record<IconName, ReactNode> = {
  print: (
    <>
      <path d="M7 8V3h10v5M7 17H4V9h16v8h-3" />
      <path d="M7 14h10v7H7zM17 11h.01" />
    </>
  ),
  eye: (
    <>
      <path d="M2 12s3-7 10-7 10 7 10 7-3 7-10 7S2 12 2 12Z" />
      <circle cx="12" cy="12" r="3" />
    </>
  ),
  hide: (
    <path d="m3 3 18 18M10 5a11 11 0 0 1 12 7 16 16 0 0 1-3 4M6 6a16 16 0 0 0-4 6s3 7 10 7a12 12 0 0 0 5-1" />
  ),
  refresh: (
    <>
      <path d="M20 7v5h-5M4 17v-5h5" />
      <path d="M6 7a7 7 0 0 1 12-1l2 2M4 16l2 2a7 7 0 0 0 12-1" />
    </>
  ),
  arrow: <path d="M4 12h16m-6-6 6 6-6 6" />,
};

export function Icon({ name }: { name: IconName }) {
  return (
    <svg
      className="icon"
      width="20"
      height="20"
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {ICON_SHAPES[name]}
    </svg>
  );
}

export function BrandMark() {
  return (
    <div className="brand">
      <img className="brand-mark" src="/pelmar-icon.svg" alt="" />
      <span className="brand-word">
        pelmar<span className="orange">.</span>
      </span>
    </div>
  );
}

export function IconTile() {
  return (
    <div className="icon-tile">
      <Icon name="print" />
    </div>
  );
}

export interface AlertTexts {
  errorText: string;
  successText: string;
}

export function Alerts({ errorText, successText }: AlertTexts) {
  return (
    <>
      {errorText && (
        <div className="alert error" role="alert">
          {errorText}
        </div>
      )}
      {successText && (
        <div className="alert success" role="status">
          {successText}
        </div>
      )}
    </>
  );
}

export function Footer() {
  return (
    <footer className="footer">
      <span>Sua operação, bem resolvida.</span>
      <span>Pelmar · Impressão de pedidos</span>
    </footer>
  );
}
