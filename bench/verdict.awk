# What an administrator might write instead of restart-verdict: the same job
# in awk, kept for the benchmark. Run as: LC_ALL=C awk -f verdict.awk < report
{
  line = $0
  if (length(line) >= 65536) {
    printf "Line too long (%d bytes), skipped\n", length(line)
    next
  }
  sub(/\r$/, "", line)
  i = index(line, ": ")
  if (i == 0) {
    printf "Unable to parse line <%s>\n", line
    next
  }
  k = substr(line, 1, i - 1)
  v = substr(line, i + 2)
  if (k == "NEEDRESTART-VER") next
  else if (k == "NEEDRESTART-KCUR") kcur = v
  else if (k == "NEEDRESTART-KEXP") kexp = v
  else if (k == "NEEDRESTART-UCCUR") uccur = v
  else if (k == "NEEDRESTART-UCEXP") ucexp = v
  else if (k == "NEEDRESTART-KSTA" || k == "NEEDRESTART-UCSTA") { if (v != "1") print line }
  else if (k == "NEEDRESTART-SVC") svc[++nsvc] = v
  else if (k == "NEEDRESTART-CONT") cont[++ncont] = v
  else if (k == "NEEDRESTART-SESS") sess[++nsess] = v
  else printf "Unkown key <%s> (%s)\n", k, v
}
END {
  if (kexp != kcur) printf "Kernel mismatch %s != %s\n", kexp, kcur
  if (ucexp != "" && ucexp != uccur) printf "Microcode mismatch %s != %s\n", ucexp, uccur
  if (nsvc) { print "Services:"; for (j = 1; j <= nsvc; j++) print svc[j] }
  if (ncont) { print "Containers:"; for (j = 1; j <= ncont; j++) print cont[j] }
  if (nsess) { print "User binaries:"; for (j = 1; j <= nsess; j++) print sess[j] }
}
