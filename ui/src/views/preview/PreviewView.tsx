// The screenshot preview window's page; its content comes with the preview's own work.
export function PreviewView() {
  return <main class="preview" />;
}
