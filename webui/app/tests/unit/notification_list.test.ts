import { describe, expect, it } from "vitest";
import {
  notification_item,
  put_notification,
  remove_notification,
  type NotificationList,
} from "../../src/shell/notification_list";

const put = (list: NotificationList, label: string, header = label) =>
  put_notification(list, label, notification_item("success", header));
const labels = (list: NotificationList) => list.map(([label]) => label);

describe("notification list", () => {
  it("keeps the four newest items, oldest first", () => {
    let list: NotificationList = [];
    for (const label of ["a", "b", "c", "d"]) list = put(list, label);
    expect(labels(list)).toEqual(["a", "b", "c", "d"]);
    list = put(list, "e");
    expect(labels(list)).toEqual(["b", "c", "d", "e"]);
  });

  it("replaces an item put again under its label and moves it to the end", () => {
    let list: NotificationList = [];
    for (const label of ["a", "b", "c", "d"]) list = put(list, label);
    list = put(list, "b", "newer");
    expect(labels(list)).toEqual(["a", "c", "d", "b"]);
    expect(list[3][1].header).toBe("newer");
  });

  it("removes by label and leaves the list as it is for an unknown one", () => {
    const list = put(put([], "a"), "b");
    expect(labels(remove_notification(list, "a"))).toEqual(["b"]);
    expect(remove_notification(list, "z")).toBe(list);
  });

  it.each([
    ["update", "info", false, true],
    ["success", "success", true, false],
    ["warning", "warning", true, false],
    ["fail", "error", true, false],
  ] as const)("%s puts a dismissible=%s item of kind %s", (operation, type, dismissible, loading) => {
    expect(notification_item(operation, "h", "c")).toMatchObject({ type, dismissible, loading, header: "h", content: "c" });
  });
});
