// The plan and usage data of the account service shaped into what the
// Account page shows: the summary and catalogue read from the remote
// functions' rows, and the display texts of meters, the plan and its offers.

import { meterLabel } from "../shared/definitions";

export interface MeterUsage {
  meter: string;
  /** -1 or null: unlimited. */
  allowance: number | null;
  period: string | null;
  used: number;
}

export interface PlanSummary {
  planId: string;
  planName: string;
  status: string;
  meters: MeterUsage[];
  walletBalance: number | null;
}

export interface PlanOffer {
  id: string;
  name: string;
  description: string | null;
  priceCents: number;
  billInterval: string | null;
  features: string[];
  allowances: Record<string, unknown>;
}

export interface MeterBar {
  label: string;
  kind: "wallet" | "usage";
  period: string;
  value: string;
  fillPct: number | null;
  over: boolean;
}

export interface PlanView {
  planName: string;
  statusSuffix: string;
  statusAbnormal: boolean;
  walletText: string;
  bars: MeterBar[];
}

export interface PlanCard {
  id: string;
  name: string;
  description: string;
  priceText: string;
  isCurrent: boolean;
  allowanceLines: string[];
}

type Row = Record<string, unknown>;

function rowsOf(value: unknown): Row[] {
  return Array.isArray(value) ? value.filter((r): r is Row => typeof r === "object" && r !== null) : [];
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === "string" && value !== "" ? value : null;
}

/** A value the service sent, as text (an id may come as a number). */
export function asText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean" || typeof value === "bigint") return String(value);
  return JSON.stringify(value) ?? "";
}

/** A number the service may send as a number or as numeric text (bigint and numeric columns). */
function numberOrNull(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value))) return Number(value);
  return null;
}

/** The rows of `my_plan_summary` (one per meter) as one summary. */
export function planSummaryFromRows(value: unknown): PlanSummary {
  const rows = rowsOf(value);
  const first = rows[0] ?? {};
  const meters = rows
    .filter((r) => nonEmptyText(r["meter"]) !== null)
    .map((r) => ({
      meter: r["meter"] as string,
      allowance: numberOrNull(r["allowance"]),
      period: nonEmptyText(r["period"]),
      used: numberOrNull(r["used"]) ?? 0,
    }));
  const wallet = rows.find((r) => r["meter"] === "token");
  return {
    planId: first["plan_id"] === undefined || first["plan_id"] === null ? "free" : asText(first["plan_id"]),
    planName: nonEmptyText(first["plan_name"]) ?? "Free",
    status: nonEmptyText(first["status"]) ?? "active",
    meters,
    walletBalance: wallet ? numberOrNull(wallet["wallet_balance"]) : null,
  };
}

/** The rows of `list_plans` as offers; a row without an id is left out. */
export function planOffersFromRows(value: unknown): PlanOffer[] {
  return rowsOf(value)
    .filter((r) => nonEmptyText(r["id"]) !== null)
    .map((r) => {
      const allowances = r["allowances"];
      return {
        id: r["id"] as string,
        name: nonEmptyText(r["name"]) ?? (r["id"] as string),
        description: nonEmptyText(r["description"]),
        priceCents: numberOrNull(r["price_cents"]) ?? 0,
        billInterval: nonEmptyText(r["bill_interval"]),
        features: Array.isArray(r["features"]) ? r["features"].filter((f): f is string => typeof f === "string") : [],
        allowances:
          typeof allowances === "object" && allowances !== null && !Array.isArray(allowances)
            ? (allowances as Record<string, unknown>)
            : {},
      };
    });
}

function formatNumber(value: number, locale?: string): string {
  return value.toLocaleString(locale);
}

export function meterBar(meter: MeterUsage, walletBalance: number | null, locale?: string): MeterBar {
  const label = meterLabel(meter.meter);
  if (meter.meter === "token") {
    return {
      label,
      kind: "wallet",
      period: "",
      value: `${formatNumber(walletBalance ?? 0, locale)} left`,
      fillPct: null,
      over: false,
    };
  }
  const { allowance, used } = meter;
  const unlimited = allowance === null || allowance === -1;
  const limited = !unlimited && allowance > 0;
  return {
    label,
    kind: "usage",
    period: `this ${meter.period ?? "month"}`,
    value: unlimited
      ? `${formatNumber(used, locale)} \u00b7 unlimited`
      : `${formatNumber(used, locale)} / ${formatNumber(allowance, locale)}`,
    fillPct: limited ? Math.min(100, Math.round((used / allowance) * 100)) : null,
    over: limited && used >= allowance,
  };
}

export function planView(summary: PlanSummary, locale?: string): PlanView {
  const statusAbnormal = summary.status !== "active" && summary.status !== "trialing";
  const wallet = summary.meters.find((m) => m.meter === "token");
  const others = summary.meters.filter((m) => m.meter !== "token");
  return {
    planName: summary.planName,
    statusSuffix: statusAbnormal ? ` \u00b7 ${summary.status}` : "",
    statusAbnormal,
    walletText: `${formatNumber(summary.walletBalance ?? 0, locale)} tokens`,
    bars: [...(wallet ? [wallet] : []), ...others].map((m) => meterBar(m, summary.walletBalance, locale)),
  };
}

function allowanceLine(meter: string, allowance: unknown, locale?: string): string {
  const entry = typeof allowance === "object" && allowance !== null ? (allowance as Row) : {};
  const amount = numberOrNull(entry["amount"]) ?? 0;
  const label = meterLabel(meter);
  if (amount === -1) return `${label}: unlimited`;
  const period = typeof entry["period"] === "string" ? entry["period"] : "";
  return `${label}: ${formatNumber(amount, locale)} / ${period}`;
}

export function planCards(offers: readonly PlanOffer[], currentPlanId: string, locale?: string): PlanCard[] {
  return offers.map((offer) => ({
    id: offer.id,
    name: offer.name,
    description: offer.description ?? "",
    priceText:
      offer.priceCents === 0 ? "Free" : `$${(offer.priceCents / 100).toFixed(2)}/${offer.billInterval ?? "mo"}`,
    isCurrent: offer.id === currentPlanId,
    allowanceLines: [
      ...Object.entries(offer.allowances).map(([meter, allowance]) => allowanceLine(meter, allowance, locale)),
      ...(offer.features.includes("file_transcription") ? ["File transcription (tokens)"] : []),
    ],
  }));
}
