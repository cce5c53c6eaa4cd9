document.getElementById("root").textContent = "fixture page \u2028 \"quoted\" </script>";
